// The settings file beside the program: <program folder>/settings/<name>.$$$.
#include "system/DataFile.h"
#include "system/ModulePath.h"
#include "settings/SettingsPath.h"

CByteString SettingsFilePath(const char* name, bool makeFolders) {
    CModulePath module;
    CByteString path = module.Directory();
    if (name == nullptr || !module.IsResolved()) {
        return CByteString();
    }
    path.Append("/settings");
    if (makeFolders) {
        MakeDirectory(path);  // usually there already
    }
    path.Append("/");
    path.Append(name);
    path.Append(".$$$");
    return path;
}
