#include "settings/SettingsFile.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "capture/DataFile.h"
#include "settings/ModulePath.h"
#include "text/Format.h"

namespace {

// How many names a save tries for its temporary file before it gives up.
constexpr int kTemporaryAttempts = 16;

std::atomic<uint32_t> s_temporaryCounter{0};

bool IsComment(const CByteString& key) {
    return key.Length() == 1 && key.Text()[0] == ';';
}

bool EndsWithLineEnd(const CByteString& line) {
    const uint32_t length = line.Length();
    return length >= 2 && line.Text()[length - 2] == '\r' && line.Text()[length - 1] == '\n';
}

// The folder of a path ("." when it has none) and the name after its last '/'.
void SplitPath(const CByteString& path, CByteString& folder, CByteString& name) {
    const char* text = path.Text();
    const char* slash = std::strrchr(text, '/');
    if (slash == nullptr) {
        folder.Append(".");
        name.Append(text);
        return;
    }
    folder.AppendBytes(text, static_cast<uint32_t>(slash == text ? 1 : slash - text));
    name.Append(slash + 1);
}

// Creates a file of a fresh name beside the target: ".<name>.<pid>.<n>" in its folder.
bool CreateTemporary(const CByteString& folder, const CByteString& name, CDataFile& file,
                     CByteString& temporary) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        FormatPrintf(temporary, "%s/.%s.%d.%d", folder.Text(), name.Text(),
                     static_cast<int32_t>(getpid()),
                     static_cast<int32_t>(s_temporaryCounter.fetch_add(1)));
        if (file.Open(temporary, kAccessWrite, kCreateNew, kShareNone)) {
            return true;
        }
        // A name already taken (a leftover of an earlier run, say): try the next one.
        if (file.SystemError() != kNameTakenError) {
            return false;
        }
    }
    return false;
}

}  // namespace

// --- SettingsEntry ---

SettingsEntry::SettingsEntry(const CByteString& key, const CTypedValue& value,
                             CEntryObserver* observer)
    : key(key), observer(observer) {
    this->value.Assign(value);
    if (observer != nullptr) {
        observer->OnCreate(*this, key, this->value, value);
    }
}

SettingsEntry::SettingsEntry(const SettingsEntry& other)
    : key(other.key), observer(other.observer) {
    value.Assign(other.value);
}

SettingsEntry& SettingsEntry::operator=(const SettingsEntry& other) {
    if (&other != this) {
        key = other.key;
        value.Assign(other.value);
        observer = other.observer;
    }
    return *this;
}

SettingsEntry::~SettingsEntry() {
    if (observer != nullptr) {
        observer->OnDestroy(*this, value);
    }
}

// --- CEntryArray ---

CEntryArray::~CEntryArray() {
    RemoveAll();
}

void CEntryArray::Append(const SettingsEntry& entry) {
    if (m_capacity < m_count + 1) {
        const uint64_t capacity = uint64_t{m_growBy} * ((uint64_t{m_count} + 1) / m_growBy + 1);
        if (capacity > UINT32_MAX) {
            throw std::bad_alloc();
        }
        Reallocate(static_cast<uint32_t>(capacity), UINT32_MAX);
    }
    m_items[m_count] = entry;
    ++m_count;
}

void CEntryArray::RemoveAt(uint32_t index) {
    if (index < m_count) {
        Reallocate(m_count - 1, index);
    }
}

void CEntryArray::RemoveAll() {
    delete[] m_items;
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
}

void CEntryArray::Swap(CEntryArray& other) {
    std::swap(m_count, other.m_count);
    std::swap(m_items, other.m_items);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_growBy, other.m_growBy);
}

void CEntryArray::Reallocate(uint32_t capacity, uint32_t skip) {
    SettingsEntry* items = capacity != 0 ? new SettingsEntry[capacity] : nullptr;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (i != skip) {
            items[kept++] = m_items[i];
            // Moved, not gone: its observer hears of it when the copy goes.
            m_items[i].observer = nullptr;
        }
    }
    delete[] m_items;
    m_items = items;
    m_capacity = capacity;
    m_count = kept;
}

// --- CSettingsFile ---

int CSettingsFile::OpenBeside(const char* name) {
    CModulePath module;
    CByteString path = module.Directory();
    if (name == nullptr || !module.IsResolved()) {
        Unbind();
        return 0;
    }
    path.Append("/settings");
    MakeDirectory(path);  // usually there already; a missing folder fails the open below
    path.Append("/");
    path.Append(name);
    path.Append(".$$$");
    return Load(path) != 0 ? 1 : 0;
}

uint32_t CSettingsFile::Load(const CByteString& path) {
    const CByteString target(path);  // the path may be this store's own
    Unbind();
    CDataFile file;
    if (!file.Open(target, kAccessReadWrite, kOpenAlways, kShareNone)) {
        return 0;
    }
    Parse(file);
    SplitEntries();
    m_path.Assign(target);
    file.Close();
    return m_path.Length();
}

void CSettingsFile::Unbind() {
    m_path.Clear();
    m_entries.RemoveAll();
    m_cursor = 0;
}

// Raw lines, one entry each, with the whole line as its key. A read error ends the file.
void CSettingsFile::Parse(CDataFile& file) {
    CByteString line;
    CByteString byte;
    const auto appendLine = [this, &line] {
        if (line.Length() != 0) {
            m_entries.Append(SettingsEntry(line, CTypedValue(), nullptr));
        }
        line.Clear();
    };
    while (file.Read(byte, 1) == 1) {
        const char c = byte.Buffer()[0];
        if (c == '\t' || c == 0) {
            continue;
        }
        line.AppendBytes(&c, 1);
        if (EndsWithLineEnd(line)) {
            line.SetLength(line.Length() - 2);
            appendLine();
        }
    }
    appendLine();  // a last line without CR LF
}

// Turns each raw line into its key and text value, dropping the lines that have no key.
void CSettingsFile::SplitEntries() {
    CEntryArray kept;
    for (uint32_t i = 0; i < m_entries.Count(); ++i) {
        const CByteString& line = m_entries[i].key;
        const char* text = line.Text();
        const size_t at = std::strcspn(text, "=;");  // lines hold no NUL
        const bool isPair = text[at] == '=';
        if (at == line.Length() || (isPair && at == 0)) {
            continue;  // neither "=" nor ";", or an empty key
        }
        SettingsEntry entry;
        if (isPair) {
            entry.key.AppendBytes(text, static_cast<uint32_t>(at));
        } else {
            entry.key.Append(";");
        }
        entry.value.SetText(text + at + 1);
        kept.Append(entry);
    }
    m_entries.Swap(kept);
}

CByteString CSettingsFile::WrittenForm() const {
    CByteString content;
    for (uint32_t i = 0; i < m_entries.Count(); ++i) {
        const SettingsEntry& entry = m_entries[i];
        if (entry.key.Length() == 0) {
            continue;
        }
        content.AppendString(entry.key);
        if (!IsComment(entry.key)) {
            content.Append("=");
        }
        content.AppendString(entry.value.ToText());
        content.Append("\r\n");
    }
    return content;
}

int CSettingsFile::Save() {
    m_cursor = 0;
    if (!IsBound()) {
        return 0;
    }
    const CByteString content = WrittenForm();
    // Held while the new file is written and renamed, so that two savers do not interleave.
    CDataFile hold;
    if (!hold.Open(m_path, kAccessRead, kOpenAlways, kShareNone)) {
        return 0;
    }
    CByteString folder;
    CByteString name;
    SplitPath(m_path, folder, name);
    CDataFile file;
    CByteString temporary;
    if (!CreateTemporary(folder, name, file, temporary)) {
        return 0;
    }
    const bool written =
        file.WriteBytes(content.Text(), content.Length()) == content.Length() && file.Flush();
    const bool closed = file.Close();
    // Windows does not replace a file that is open without delete sharing, the hold included:
    // it ends once the new content is on the disk.
    hold.Close();
    if (!closed || !written || !RenameFile(temporary, m_path)) {
        ForceDeleteFile(temporary);
        return 0;
    }
    SyncDirectory(folder);  // the new content is in place either way
    return 1;
}

CTypedValue CSettingsFile::Get(const char* name, ValueKind kind) {
    if (name == nullptr || !IsBound()) {
        return CTypedValue(0);
    }
    return FindKey(name) ? ValueAt(m_cursor, kind) : CTypedValue();
}

int CSettingsFile::Set(const char* name, const CTypedValue& value) {
    if (name == nullptr || !IsBound()) {
        return 0;
    }
    if (FindKey(name)) {
        return SetAt(m_cursor, value);
    }
    m_entries.Append(SettingsEntry(CByteString(name), value, nullptr));
    return 1;
}

int CSettingsFile::SetDefault(const char* name, const CTypedValue& value) {
    if (name == nullptr || !IsBound()) {
        return 0;
    }
    return FindKey(name) ? 1 : Set(name, CTypedValue(value.ToText()));
}

void CSettingsFile::SeedDefaults() {
    SetDefault(kKeyNetAddr, CTypedValue("localhost"));
    SetDefault(kKeyNetPort, CTypedValue(7056));
    SetDefault(kKeyComPort, CTypedValue("COM1:"));
    SetDefault(kKeyComSpeed, CTypedValue(57600));
    SetDefault(kKeyStreamSize, CTypedValue(15));
    SetDefault(kKeyAutoRestore, CTypedValue(0));
}

// Leaves the cursor on the first entry with exactly these key bytes.
bool CSettingsFile::FindKey(const char* name) {
    const CByteString wanted(name);
    if (!First()) {
        return false;
    }
    do {
        if (m_cursor < Count()) {
            const CByteString& key = m_entries[m_cursor].key;
            if (key.Length() != 0 && key.Equals(wanted)) {
                return true;
            }
        }
    } while (Next());
    return false;
}

uint32_t CSettingsFile::Count() const {
    return IsBound() && m_entries.HasStorage() ? m_entries.Count() : 0;
}

int CSettingsFile::First() {
    m_cursor = 0;
    return IsBound() ? 1 : 0;
}

int CSettingsFile::Next() {
    if (m_cursor + 1 < Count()) {
        ++m_cursor;
        return 1;
    }
    return 0;
}

CByteString CSettingsFile::KeyAt(uint32_t index) const {
    return index < Count() ? m_entries[index].key : CByteString();
}

CTypedValue CSettingsFile::ValueAt(uint32_t index, ValueKind kind) const {
    return index < Count() ? m_entries[index].value.ConvertTo(kind) : CTypedValue();
}

int CSettingsFile::SetAt(uint32_t index, const CTypedValue& value) {
    if (index >= Count()) {
        return 0;
    }
    // Takes the given kind first, so that the copy below keeps the number unconverted.
    CTypedValue& target = m_entries[index].value;
    target.ResetPayload();
    target.SetKind(value.GetKind());
    target.Assign(value);
    return 1;
}
