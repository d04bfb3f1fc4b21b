// The settings file of an installed program on Windows: %APPDATA%\<name>\<name>.$$$, the
// user's roaming application data, since the folder beside an installed program (under
// Program Files) is not the user's to write.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <string>

#include "system/DataFile.h"
#include "settings/SettingsPath.h"
#include "system/WideText.h"

namespace {

// The folder in UTF-8 with '/' between its names, as every path of the program is joined;
// empty when the system knows none.
CByteString RoamingAppData() {
    wchar_t* folder = nullptr;
    CByteString path;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK &&
        folder != nullptr) {
        std::string utf8 = Utf8FromWide(folder);
        std::replace(utf8.begin(), utf8.end(), '\\', '/');
        while (!utf8.empty() && utf8.back() == '/') {
            utf8.pop_back();
        }
        path.Append(utf8.c_str());
    }
    CoTaskMemFree(folder);
    return path;
}

}  // namespace

CByteString SettingsFilePath(const char* name, bool makeFolders) {
    CByteString path;
    if (name == nullptr || name[0] == 0) {
        return path;
    }
    path = RoamingAppData();
    if (path.Length() == 0) {
        return path;
    }
    path.Append("/");
    path.Append(name);
    if (makeFolders) {
        MakeDirectory(path);  // the application data folder itself is always there
    }
    path.Append("/");
    path.Append(name);
    path.Append(".$$$");
    return path;
}
