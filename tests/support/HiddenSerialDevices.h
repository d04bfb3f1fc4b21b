#pragma once
// A child of a test that might open a line nobody named (a default such as COM1:, that is
// /dev/ttyS0) runs where no serial device of the machine can be reached: in a mount namespace
// of its own (unshare -m) in which every /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* is
// /dev/null, bound over it. Needs root; the namespace ends with the child.

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The machine's serial device nodes. Listed before the fork: the child allocates nothing.
inline std::vector<std::string> SerialDeviceNodes() {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        for (const char* kind : {"ttyS", "ttyUSB", "ttyACM"}) {
            if (name.rfind(kind, 0) == 0) {
                nodes.push_back(entry.path().string());
            }
        }
    }
    return nodes;
}

// In the calling (single-threaded) process: a private mount namespace with /dev/null over
// every node, then each folder (source, target) bound over its target. False when any step
// fails; the caller must then not go on.
inline bool HideSerialDevices(
    const std::vector<std::string>& nodes,
    const std::vector<std::pair<std::string, std::string>>& folders = {}) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    for (const std::string& node : nodes) {
        if (mount("/dev/null", node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
    }
    for (const auto& [source, target] : folders) {
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return false;
        }
    }
    return true;
}
