// Loading big settings files: how long CSettingsFile::Load takes on files of short lines
// ("k=1" CR LF) and of one long line, up to the 1 MiB that Load still reads.
//
//     settings-load-bench [FOLDER]
//
// Writes its files into FOLDER (a fresh folder under /tmp when none is given, removed
// afterwards) and prints one line per file: bytes, entries, seconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/SettingsFile.h"

namespace {

std::string ShortLines(size_t size) {
    std::string bytes;
    while (bytes.size() + 5 <= size) {
        bytes += "k=1\r\n";
    }
    return bytes;
}

std::string OneLine(size_t size) {
    return "k=" + std::string(size - 2, 'x');
}

void Measure(const std::string& path, const char* kind, const std::string& bytes) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    CSettingsFile store;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t bound = store.Load(CByteString(path.c_str()));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-12s %9zu bytes %7u entries %s %8.3f s\n", kind, bytes.size(), store.Count(),
                bound != 0 ? "read  " : "unread", took.count());
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    bool made = false;
    if (argc > 1) {
        folder = argv[1];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "settings-bench-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("settings-load-bench: mkdtemp");
            return 1;
        }
        folder = pattern;
        made = true;
    }
    const std::string path = (folder / "corvinetta.$$$").string();
    for (const size_t size : {size_t{64} << 10, size_t{256} << 10, size_t{1} << 20}) {
        Measure(path, "short lines", ShortLines(size));
    }
    Measure(path, "one line", OneLine(size_t{1} << 20));
    Measure(path, "too large", ShortLines(size_t{2} << 20));
    std::filesystem::remove(path);
    if (made) {
        std::filesystem::remove(folder);
    }
    return 0;
}
