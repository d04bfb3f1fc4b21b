#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "headless/DeviceGroup.h"
#include "system/SerialPortPosix.h"

namespace {

// The driver's name of a character major as /proc/devices lists it, or empty where that is
// hidden (a service sees only its own processes there).
std::string CharacterDriverName(unsigned major) {
    std::ifstream devices("/proc/devices");
    std::string line;
    while (std::getline(devices, line) && line != "Block devices:") {
        std::istringstream fields(line);
        unsigned number = 0;
        std::string name;
        if (fields >> number >> name && number == major) {
            return name;
        }
    }
    return "";
}

// The service this process runs in, from its control group's name; empty outside one.
std::string OwnService() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        const std::string unit = line.substr(line.rfind('/') + 1);
        if (unit.ends_with(".service")) {
            return unit;
        }
    }
    return "";
}

}  // namespace

std::string RefusedOpenHint(const CByteString& portName, int systemError) {
    struct stat info {};
    const bool found = stat(SerialDevicePath(portName).Text(), &info) == 0;
    if (systemError == EPERM) {
        // The device cgroup refuses with EPERM whatever the file's rights say.
        std::string driver = found ? CharacterDriverName(major(info.st_rdev)) : "";
        if (driver.empty()) {
            driver = found ? std::to_string(major(info.st_rdev)) : "<driver>";
        }
        const std::string service = OwnService();
        return "the service's device policy refused it; allow it with a drop-in: systemctl "
               "edit " +
               (service.empty() ? "<the unit>" : service) + ", [Service] DeviceAllow=char-" +
               driver + " rw";
    }
    if (systemError != EACCES || !found) {
        return "";
    }
    const group* entry = getgrgid(info.st_gid);
    const std::string group = entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
    return "the device belongs to group " + group + "; the capture's user needs it";
}
