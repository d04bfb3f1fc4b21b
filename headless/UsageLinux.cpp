/*
 * Holds the wording of the usage text that belongs to Linux, as one constant record with a field
 * per passage; the synopsis and service passages are empty, so they add nothing.
 */
#include "headless/Options.h"

const UsageSystemText kUsageSystemText = {
    .synopsis = "",
    .port = "  --port PATH      the serial line: a device path, or COMn: for /dev/ttyS<n-1>\n",
    .settingsPlace = "(beside the\n"
                     "                   program, or ~/.config/corvinetta/ where it is installed)\n",
    .listPorts = "                   and what it is (udev's by-id names first); opens none\n",
    .service = "",
    .stops = "SIGTERM, SIGINT and SIGHUP end it with the record being\n"
             "written stored. Messages go to standard error, one line each.\n",
    .badPort = "no port named or a port\nthat is no terminal.\n",
};
