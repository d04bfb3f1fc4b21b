#include "headless/DeviceGroup.h"

// A COM port refused to a user is held by another program: its owner is no group.
std::string DeviceGroupOf(const CByteString& portName) {
    (void)portName;
    return "";
}
