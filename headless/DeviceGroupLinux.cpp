/*
 * Follows the port name to its device and names the owning group; a failed stat gives an empty
 * text.
 */
#include <grp.h>
#include <sys/stat.h>

#include "headless/DeviceGroup.h"
#include "system/SerialPortPosix.h"

std::string DeviceGroupOf(const CByteString& portName) {
    struct stat info {};
    if (stat(SerialDevicePath(portName).Text(), &info) != 0) {
        return "";
    }
    const group* entry = getgrgid(info.st_gid);
    return entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
}
