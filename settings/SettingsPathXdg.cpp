// The settings file of an installed program: $XDG_CONFIG_HOME/<name>/<name>.$$$.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "system/DataFile.h"
#include "system/FileCallsPosix.h"
#include "settings/SettingsPath.h"

namespace {

// A variable's value when it is an absolute path, without trailing slashes; else empty. A
// relative value is ignored, as the base directory rules ask.
CByteString AbsoluteFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    CByteString path;
    if (value == nullptr || value[0] != '/') {
        return path;
    }
    path.Append(value);
    while (path.Length() > 1 && path.Text()[path.Length() - 1] == '/') {
        path.SetLength(path.Length() - 1);
    }
    return path;
}

CByteString HomeFolder() {
    CByteString home = AbsoluteFromEnvironment("HOME");
    if (home.Length() != 0) {
        return home;
    }
    // No HOME (a service, a cleared environment): the account's own entry.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        home.Append(found->pw_dir);
    }
    return home;
}

CByteString ConfigHome() {
    CByteString config = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
    if (config.Length() != 0) {
        return config;
    }
    config = HomeFolder();
    if (config.Length() != 0) {
        config.Append(config.Length() == 1 ? ".config" : "/.config");
    }
    return config;
}

// Makes every missing folder of an absolute path, private to the user as the base directory
// rules ask; folders that exist keep their modes.
void MakeFolders(const CByteString& path) {
    for (uint32_t at = 1; at <= path.Length(); ++at) {
        if (at == path.Length() || path.Text()[at] == '/') {
            CByteString prefix;
            prefix.AppendBytes(path.Text(), at);
            FileCalls().mkdir(prefix.Text(), 0700);  // EEXIST for the folders already there
        }
    }
}

}  // namespace

CByteString SettingsFilePath(const char* name, bool makeFolders) {
    CByteString path;
    if (name == nullptr || name[0] == 0) {
        return path;
    }
    path = ConfigHome();
    if (path.Length() == 0) {
        return path;
    }
    if (path.Length() > 1) {
        path.Append("/");
    }
    path.Append(name);
    if (makeFolders) {
        MakeFolders(path);
    }
    path.Append("/");
    path.Append(name);
    path.Append(".$$$");
    return path;
}
