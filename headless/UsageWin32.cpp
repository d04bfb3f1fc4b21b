#include "headless/Options.h"

const UsageSystemText kUsageSystemText = {
    .synopsis = "       corvinetta-capture --install NAME --port COMn [OPTION]...\n"
                "       corvinetta-capture --uninstall NAME\n",
    .port = "  --port NAME      the serial line: COMn or COMn: (any n), or \\\\.\\COMn\n",
    .settingsPlace = "(settings\\\n"
                     "                   beside the program, or %APPDATA%\\corvinetta\\ where the\n"
                     "                   program is installed)\n",
    .listPorts = "                   and what it is; opens none\n",
    .service =
        "A service per line (as an administrator):\n"
        "  --install NAME   write the options (--port, --speed, --pause, the line's,\n"
        "                   --records, --verbose) into %ProgramData%\\corvinetta\\NAME.conf\n"
        "                   and register the service corvinetta-capture-NAME, started with\n"
        "                   the system, run as LocalService, its records in\n"
        "                   %ProgramData%\\corvinetta\\NAME\\exp-data (unless --records names\n"
        "                   another folder)\n"
        "  --uninstall NAME stop and remove the service (its file and records stay)\n"
        "NAME: 1 to 64 letters, digits, '-' and '_', not a device's (CON, PRN, AUX, NUL,\n"
        "COM1 to COM9, LPT1 to LPT9). Start and watch it with sc start, sc query; its\n"
        "messages go to the event log (Application, source corvinetta-capture-NAME).\n"
        "\n",
    .stops = "Ctrl+C, Ctrl+Break and closing the console end it\n"
             "with the record being written stored. Messages go to standard error, one line\n"
             "each.\n",
    .badPort = "no port named or a port\nthat is no serial device.\n",
};
