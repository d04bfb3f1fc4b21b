#pragma once
// What a folder of record files holds, for the capture tests of every system.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "TempDir.h"
#include "text/ByteString.h"

// File names and their contents.
using Files = std::map<std::string, std::string>;

inline std::string TextOf(const CByteString& bytes) {
    return std::string(bytes.Text(), bytes.Length());
}

// Every entry of a folder with its content, hidden ones included; nothing for a missing folder.
inline Files FilesIn(const std::string& folder) {
    Files files;
    if (!std::filesystem::exists(folder)) {
        return files;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    }
    return files;
}

inline std::string RecordName(int32_t number) {
    return "OP-" + std::to_string(number) + ".txt";
}
