#include "headless/DeviceGroup.h"

// A COM port refused to a user is held by another program: no group or policy to name.
std::string RefusedOpenHint(const CByteString& portName, int systemError) {
    (void)portName;
    (void)systemError;
    return "";
}
