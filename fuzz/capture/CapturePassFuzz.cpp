// Fuzzes the capture pass against a model of the record rule. The input is a stream of bytes
// and the way the line hands it out: the first two bytes seed the sizes of the reads (1 to
// 100 bytes, with now and then an empty read), the rest is the stream. The pass runs over it
// in a fresh record folder until the line fails at the end of the stream; then every record
// file must be the model's record of the same number, byte for byte, and no file may be left
// under any other name.
//
// The model reads the stream as a whole, so it also proves that cuts never depend on how the
// reads divide the bytes.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CapturePass.h"

namespace {

constexpr int64_t kSeconds = 4242;  // the first record is OP-4242.txt

// The record rule: a record ends at a line end that follows a line end; that line end and
// any more right after it are not stored; a record holds at least one byte.
std::vector<std::string> ModelRecords(const uint8_t* bytes, size_t size) {
    std::vector<std::string> records;
    std::string record;
    bool lineEnd = false;
    for (size_t at = 0; at < size;) {
        const bool isLineEnd = bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n';
        if (isLineEnd && lineEnd) {
            if (!record.empty()) {
                records.push_back(record);
                record.clear();
            }
            at += 2;
            continue;
        }
        lineEnd = isLineEnd;
        record.append(reinterpret_cast<const char*>(bytes + at), isLineEnd ? 2 : 1);
        at += isLineEnd ? 2 : 1;
    }
    if (!record.empty()) {
        records.push_back(record);
    }
    return records;
}

// Hands the stream out in reads of varying size, then fails.
class CFuzzHost : public ICaptureHost {
public:
    CFuzzHost(const uint8_t* bytes, size_t size, uint32_t seed)
        : m_bytes(bytes), m_size(size), m_state(seed * 2654435761u + 1) {}

    int ReadLine(unsigned char* buffer, int count) override {
        if (m_at == m_size) {
            return -1;
        }
        const uint32_t draw = Next();
        // An empty read now and then, but never so many in a row that the silence ends the pass.
        if (draw % 8 == 0 && m_empties < 3) {
            ++m_empties;
            buffer[0] = 0;
            return 0;
        }
        m_empties = 0;
        const size_t take = std::min<size_t>(m_size - m_at, 1 + (draw >> 8) % count);
        std::memcpy(buffer, m_bytes + m_at, take);
        buffer[take] = 0;
        m_at += take;
        return static_cast<int>(take);
    }
    bool IsRunning() override { return true; }
    void Pause(int) override {}
    int StreamSize() override { return 0; }
    void AddReceived(int64_t count) override { m_received += count; }
    void RequestRestart() override { ++m_restarts; }
    void ReportWriteFailure(const CByteString& message) override {
        std::fprintf(stderr, "write failure: %s\n", message.Text());
        std::abort();
    }
    int64_t CalendarSeconds() override { return kSeconds; }

    int64_t m_received = 0;
    int m_restarts = 0;

private:
    uint32_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_at = 0;
    uint32_t m_state;
    int m_empties = 0;
};

const std::string kMissing = "<missing>";

std::string ReadFile(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return kMissing;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    std::fclose(file);
    return bytes;
}

// Every entry of the folder is taken out; the result is how many there were.
size_t EmptyFolder(const std::string& folder) {
    size_t entries = 0;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            unlink((folder + "/" + entry->d_name).c_str());
            ++entries;
        }
    }
    if (dir) {
        closedir(dir);
    }
    return entries;
}

// The record files in order, with the line ends that were dropped between them, give back
// the stream: every record is non-empty, and line ends are dropped only after a record that
// ended with one, and at the end.
bool JoinsBackToStream(const std::vector<std::string>& files, const uint8_t* stream,
                       size_t length) {
    const std::string_view input(reinterpret_cast<const char*>(stream), length);
    size_t at = 0;
    auto skipLineEnds = [&] {
        size_t skipped = 0;
        for (; input.substr(at, 2) == "\r\n"; at += 2) {
            ++skipped;
        }
        return skipped;
    };
    for (size_t index = 0; index < files.size(); ++index) {
        const std::string& file = files[index];
        if (index > 0 && skipLineEnds() == 0) {
            return false;
        }
        if (file.empty() || input.substr(at, file.size()) != file) {
            return false;
        }
        at += file.size();
        if (index + 1 < files.size() && !file.ends_with("\r\n")) {
            return false;
        }
    }
    if (!files.empty() && files.back().ends_with("\r\n")) {
        skipLineEnds();
    }
    return at == length;
}

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "capture pass disagrees with the model: %s\n", what);
        std::abort();
    }
}

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/dev/shm/corvinetta-fuzz-XXXXXX";
        char* made = mkdtemp(pattern);
        Require(made != nullptr, "no temporary folder");
        return std::string(made);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint32_t seed = data[0] | (uint32_t{data[1]} << 8);
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    const std::string& folder = Folder();
    CFuzzHost host(stream, length, seed);
    {
        CCapturePass pass(host, CByteString(folder.c_str()));
        pass.Run();
    }
    Require(host.m_restarts == 1, "one restart request per pass");

    std::vector<std::string> files;
    for (int64_t number = kSeconds;; ++number) {
        const std::string bytes = ReadFile(folder + "/OP-" + std::to_string(number) + ".txt");
        if (bytes == kMissing) {
            break;
        }
        files.push_back(bytes);
    }
    Require(EmptyFolder(folder) == files.size(), "files beside the numbered records");
    Require(JoinsBackToStream(files, stream, length), "records and dropped line ends");
    Require(files == ModelRecords(stream, length), "records as the model cuts them");
    Require(host.m_received == static_cast<int64_t>(length), "received-byte total");
    return 0;
}
