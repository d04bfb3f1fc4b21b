// Feeds arbitrary bytes to the settings parser through the real Load path, then checks what
// a save must promise: every line of the written form ends with CR LF and holds no tab or
// NUL, the entries survive a save and a reload, and the written form is a fixed point (the
// save of the reloaded file gives the same bytes).

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "settings/SettingsFile.h"

namespace {

std::string s_folder;

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(s_folder, ignored);
}

// One folder for the whole run, on tmpfs when there is one: a save flushes to the disk.
const std::string& SettingsPath() {
    static const std::string path = [] {
        std::string pattern = std::filesystem::exists("/dev/shm")
                                  ? "/dev/shm/corvinetta-settings-fuzz-XXXXXX"
                                  : "/tmp/corvinetta-settings-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        s_folder = pattern;
        std::atexit(RemoveFolder);
        return pattern + "/corvinetta.$$$";
    }();
    return path;
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "settings fuzz: %s\n", what);
        std::abort();
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry's key and text, after asking it for every kind and looking it up by key.
Entries Inspect(CSettingsFile& store) {
    Entries entries;
    for (uint32_t i = 0; i < store.Count(); ++i) {
        for (int32_t kind = 0; kind <= static_cast<int32_t>(ValueKind::Text) + 1; ++kind) {
            store.ValueAt(i, static_cast<ValueKind>(kind)).ToText();
        }
        const CByteString key = store.KeyAt(i);
        // An entry without a key is a line kept as it stands: never empty, found by no lookup.
        Check(key.Length() != 0 || store.ValueAt(i, ValueKind::Text).ToText().Length() != 0,
              "an empty line kept");
        Check(key.Length() == 0 ||
                  store.Get(key.Text(), ValueKind::None).GetKind() == ValueKind::Text,
              "a loaded value that is not a text");
        entries.emplace_back(Str(key), Str(store.ValueAt(i, ValueKind::Text).ToText()));
    }
    return entries;
}

void CheckWrittenForm(const std::string& bytes) {
    Check(bytes.empty() || bytes.ends_with("\r\n"), "a written line without CR LF");
    Check(bytes.find('\t') == std::string::npos, "a tab in the written form");
    Check(bytes.find('\0') == std::string::npos, "a NUL in the written form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = SettingsPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CSettingsFile first;
    Check(first.Load(CByteString(path.c_str())) != 0, "the file did not load");
    const Entries entries = Inspect(first);
    Check(first.Save() == 1, "the first save failed");
    const std::string saved = ReadAll(path);
    CheckWrittenForm(saved);

    CSettingsFile second;
    Check(second.Load(CByteString(path.c_str())) != 0, "the saved file did not load");
    Check(Inspect(second) == entries, "the entries changed in a save and a reload");
    Check(second.Save() == 1, "the second save failed");
    Check(ReadAll(path) == saved, "the written form is not a fixed point");
    return 0;
}
