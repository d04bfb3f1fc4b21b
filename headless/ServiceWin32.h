#pragma once
// corvinetta-capture as a Windows service, one per line, the way the systemd template unit
// runs one per line on Linux:
//   --install NAME [options]  writes %ProgramData%\corvinetta\NAME.conf from the options (the
//                             keys of the Linux instance file) and registers the service
//                             corvinetta-capture-NAME: automatic (delayed) start, restarted
//                             by its failure actions, run as NT AUTHORITY\LocalService;
//   --uninstall NAME          stops and removes it, keeping the file and the records;
//   --service NAME            the service manager's start of it: the capture of that line,
//                             in %ProgramData%\corvinetta\NAME, its records in exp-data there
//                             unless the file names another folder.
// Its messages go to the event log under the source corvinetta-capture-NAME, or where the
// event log keeps nothing (Wine) to corvinetta-capture.log in that folder.

#include <string>

// The NAME of each is one that ServiceNameProblem (headless/InstanceFile.h) finds right.
// Each returns the command's exit status. arguments: what follows NAME.
int InstallService(const std::string& name, int argc, char** arguments);
int UninstallService(const std::string& name);
int RunService(const std::string& name);

// For CServiceNotify: the service runs, or stops (nothing outside a service).
void ReportServiceRunning();
void ReportServiceStopping();
