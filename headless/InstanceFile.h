#pragma once
// The line of one capture service, in a file of KEY=value lines with the keys of the Linux
// instance file (dist/systemd/instance.conf.example): PORT, SPEED, PAUSE, BITS, PARITY, STOP,
// FLOW and OPTIONS, and RECORDS for a records folder other than the service's own. Windows keeps one such file per
// service and runs the command with the arguments it holds, as the systemd unit does.

#include <string>
#include <vector>

#include "headless/Options.h"

// The command's arguments (without the program's name) that the file's text holds: one
// "--option=value" per key, the words of OPTIONS as they stand. Empty lines and lines that
// start with '#' or ';' are comments; a value may be quoted. 1, or 0 with one line in error
// (a line without '=', a key of no meaning).
int InstanceArguments(const std::string& text, std::vector<std::string>& arguments,
                      std::string& error);

// The file's text for the options given, one key a line (CR LF, for Notepad) after a comment
// line; heading: that comment, without its "# ". 1, or 0 with one line in error (--settings,
// which a service does not read, or a value with a control character, which would end its
// line and start another key).
int InstanceFileText(const CaptureOptions& options, const std::string& heading, std::string& text,
                     std::string& error);
