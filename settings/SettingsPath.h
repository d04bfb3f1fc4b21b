#pragma once
// Where the window program keeps its settings file: the one place that decides it, for the
// window and for every other command that reads the window's settings.
//
// Most builds keep the file beside the program, <program folder>/settings/<name>.$$$, so a
// copied folder takes its settings along. The build made for installing keeps it in the
// user's configuration folder instead, $XDG_CONFIG_HOME/<name>/<name>.$$$ (~/.config when
// the variable is unset or not an absolute path), since an installed program's folder is
// neither the user's nor writable. The build picks one of the two source files.

#include "text/ByteString.h"

// The path of the settings file of the program called name; empty when it cannot be worked
// out (no name, the program's folder or the home folder unknown). With makeFolders the
// missing folders on the way are made; a failure there shows when the file is opened.
CByteString SettingsFilePath(const char* name, bool makeFolders);
