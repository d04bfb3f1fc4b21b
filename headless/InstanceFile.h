#pragma once
// The line of one capture service, in a file of KEY=value lines with the keys of the Linux
// instance file (dist/systemd/instance.conf.example): PORT, SPEED, PAUSE, BITS, PARITY, STOP,
// FLOW and OPTIONS, and RECORDS for a records folder other than the service's own. Windows keeps
// one such file per service and runs the command with the arguments it holds, as the systemd unit
// does.

#include <string>
#include <vector>

#include "headless/Options.h"
#include "text/ByteString.h"

// The text of the file at the path, read as a settings file is: only a regular file of at
// most CSettingsFile::kMaxFileBytes. 1, or 0 with the reason in error, in the words of
// FileReadRefusal.
int ReadInstanceFile(const CByteString& path, std::string& text, std::string& error);

// The command's arguments (without the program's name) that the file's text holds: one
// "--option=value" per key, the words of OPTIONS as they stand. Empty lines and lines that
// start with '#' or ';' are comments; a value may be quoted; a UTF-8 byte-order mark before
// the first line is skipped. 1, or 0 with one line in error (a text in UTF-16 or with NUL
// bytes, a line without '=', a key of no meaning, a key other than OPTIONS with an empty value).
int InstanceArguments(const std::string& text, std::vector<std::string>& arguments,
                      std::string& error);

// The file's text for the options given, one key a line (CR LF, for Notepad) after a comment
// line; heading: that comment, without its "# ". 1, or 0 with one line in error (--settings,
// which a service does not read, or a value with a control character, which would end its
// line and start another key).
int InstanceFileText(const CaptureOptions& options, const std::string& heading, std::string& text,
                     std::string& error);

// Why the text cannot name a Windows service's line, one line that begins with the option
// (--install, say); empty when it can. The name becomes a service's, a file's (NAME.conf) and a
// folder's, so it is 1 to 64 letters, digits, '-' and '_', not beginning with '-', and none of the
// names Windows gives a device in every folder (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, any
// case).
std::string ServiceNameProblem(const std::string& option, const std::string& name);
