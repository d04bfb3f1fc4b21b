#pragma once
// What a command's run left in its record folders, read back for the tests of the real command.

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "TempDir.h"

namespace rig {

// Every entry of a folder by name, with its content; none for a missing folder.
inline std::map<std::string, std::string> EntriesOf(const std::string& folder) {
    std::map<std::string, std::string> entries;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
        entries[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    }
    return entries;
}

// The record files (OP-<n>.txt) of some folders together, by number.
inline std::map<long, std::string> NumberedRecords(const std::vector<std::string>& folders) {
    std::map<long, std::string> records;
    for (const std::string& folder : folders) {
        for (const auto& [name, content] : EntriesOf(folder)) {
            if (name.rfind("OP-", 0) == 0 && name.ends_with(".txt")) {
                records[std::stol(name.substr(3))] = content;
            }
        }
    }
    return records;
}

// The records' contents in the order of their numbers.
inline std::vector<std::string> ContentsOf(const std::map<long, std::string>& records) {
    std::vector<std::string> contents;
    for (const auto& [number, content] : records) {
        contents.push_back(content);
    }
    return contents;
}

}  // namespace rig
