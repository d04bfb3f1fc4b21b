/*
 * Splits a byte stream into the records it should yield and reads a folder's files back in number
 * order, so that a caller can compare the two byte for byte.
 */
#include "bench/RecordModel.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> ModelRecords(const std::string& stream) {
    std::vector<std::string> records;
    std::string record;
    bool lineEnd = false;
    for (size_t at = 0; at < stream.size();) {
        // At the last byte this compares one character only, so a final lone CR is data.
        const bool isLineEnd = stream.compare(at, 2, "\r\n") == 0;
        const size_t step = isLineEnd ? 2 : 1;
        // lineEnd stays set after a record closes, so further CR LFs are dropped: "A\r\n\r\n\r\nB"
        // gives "A\r\n" and "B".
        if (isLineEnd && lineEnd) {
            if (!record.empty()) {
                records.push_back(record);
            }
            record.clear();
        } else {
            lineEnd = isLineEnd;
            record.append(stream, at, step);
        }
        at += step;
    }
    // A stream cut off before its empty line still yields its tail as a record.
    if (!record.empty()) {
        records.push_back(record);
    }
    return records;
}

std::vector<std::string> RecordFolder::Contents() const {
    std::vector<std::string> contents;
    // The map's keys are numbers, so OP-10 follows OP-9.
    for (const auto& [number, bytes] : records) {
        contents.push_back(bytes);
    }
    return contents;
}

RecordFolder ReadRecordFolder(const std::string& folder) {
    static const std::regex recordName("OP-([0-9]+)\\.txt");
    RecordFolder seen;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty result instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        std::smatch match;
        if (std::regex_match(name, match, recordName)) {
            seen.records[std::stoll(match[1])] = ReadFileBytes(entry.path());
        } else {
            seen.others[name] = ReadFileBytes(entry.path());
        }
    }
    return seen;
}
