#pragma once
// The record rule as a model, and the record folder as a checker sees it: what the fault
// tests and the soak run compare the capture's files with.

#include <map>
#include <string>
#include <vector>

// The record rule on a whole stream: a record ends at a line end (CR LF) right after a line
// end; that line end and any more right after it are not stored; no record is empty.
std::vector<std::string> ModelRecords(const std::string& stream);

// The record folder: the OP-<n>.txt files by number, and every other entry by name.
struct RecordFolder {
    std::map<long long, std::string> records;
    std::map<std::string, std::string> others;

    std::vector<std::string> Contents() const;
};

RecordFolder ReadRecordFolder(const std::string& folder);
