#pragma once
// The settings store tests' fixture: a store bound to corvinetta.$$$ in a fresh folder, and
// helpers to look at it. Shared by SettingsFileTest.cpp (every system) and
// SettingsFilePosixTest.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "Within.h"
#include "settings/SettingsFile.h"

using Entries = std::vector<std::pair<std::string, std::string>>;

inline const char kDefaultFile[] =
    "net_addr=localhost\r\n"
    "net_port=7056\r\n"
    "com_port=COM1:\r\n"
    "com_speed=57600\r\n"
    "stream_size=15\r\n"
    "auto_restore=0\r\n";

inline std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

inline Entries EntriesOf(const CSettingsFile& store) {
    Entries entries;
    for (uint32_t i = 0; i < store.Count(); ++i) {
        entries.emplace_back(Str(store.KeyAt(i)), Str(store.ValueAt(i, ValueKind::Text).ToText()));
    }
    return entries;
}

inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A store bound to corvinetta.$$$ in a fresh folder.
class SettingsFileTest : public ::testing::Test {
protected:
    // Writes the bytes (or leaves the file missing for null) and loads them.
    void LoadFrom(const char* bytes, size_t size) {
        if (bytes != nullptr) {
            WriteWholeFile(m_path, std::string(bytes, size));
        }
        ASSERT_NE(m_store.Load(CByteString(m_path.c_str())), 0u);
    }
    void LoadFrom(const std::string& bytes) { LoadFrom(bytes.data(), bytes.size()); }
    std::string FileBytes() const { return ReadWholeFile(m_path); }
    std::vector<std::string> FolderNames() const { return NamesIn(m_dir.Path()); }

    CTempDir m_dir;
    // The store finds the folder at the last '/', as OpenBeside writes it (on Windows too).
    std::string m_path = m_dir.Path().generic_string() + "/corvinetta.$$$";
    CSettingsFile m_store;
};

// A file of short lines of this many bytes, one entry per line.
inline std::string ShortLines(size_t size) {
    std::string bytes;
    while (bytes.size() + 5 <= size) {
        bytes += "k=1\r\n";
    }
    bytes.append(size - bytes.size(), 'x');
    return bytes;
}

struct LoadOutcome {
    uint32_t bound;
    std::string errors;
};

// Loads on a thread of its own, so that a Load that never returns fails the test.
inline LoadOutcome LoadWatched(CSettingsFile& store, const std::string& path) {
    testing::internal::CaptureStderr();
    std::future<uint32_t> loading = std::async(
        std::launch::async, [&store, &path] { return store.Load(CByteString(path.c_str())); });
    const uint32_t bound = Within(loading, "Load");
    return {bound, testing::internal::GetCapturedStderr()};
}
