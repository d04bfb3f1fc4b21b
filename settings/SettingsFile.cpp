#include "settings/SettingsFile.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "system/DataFile.h"
#include "settings/SettingsPath.h"
#include "system/Process.h"
#include "text/Format.h"

namespace {

// How many names a save tries for its temporary file before it gives up.
constexpr int kTemporaryAttempts = 16;

std::atomic<uint32_t> s_temporaryCounter{0};

bool IsComment(const CByteString& key) {
    return key.Length() == 1 && key.Text()[0] == ';';
}

// The UTF-8 byte-order mark an editor may put before the first line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr uint32_t kByteOrderMarkLength = 3;

bool IsBlank(char c) {
    return c == ' ';  // tabs never reach an entry
}

}  // namespace

CByteString WithoutBlanks(const char* text, uint32_t length) {
    uint32_t start = 0;
    while (start < length && IsBlank(text[start])) {
        ++start;
    }
    while (length > start && IsBlank(text[length - 1])) {
        --length;
    }
    CByteString trimmed;
    trimmed.AppendBytes(text + start, length - start);
    return trimmed;
}

namespace {

// Where the "=" of a raw line's setting stands, 0 for a comment (";" first), -1 for a line
// that holds neither (no "=" or ";", an empty key, or text before the ";").
int KeyStart(const CByteString& line) {
    const char* text = line.Text();
    const size_t at = std::strcspn(text, "=;");  // lines hold no NUL
    if (at == line.Length() || at == 0) {
        return at == 0 && text[0] == ';' ? 0 : -1;
    }
    return text[at] == '=' ? static_cast<int>(at) : -1;
}

void ReportUnread(const CByteString& path, const char* why) {
    std::fprintf(stderr, "corvinetta: the settings file %s %s and is not read\n", path.Text(), why);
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

// The saver's process id in a temporary's name ".<name>.<pid>.<n>"; 0 for any other name.
int32_t TemporarySaver(const char* entry, const CByteString& name) {
    if (entry[0] != '.' || std::strncmp(entry + 1, name.Text(), name.Length()) != 0 ||
        entry[1 + name.Length()] != '.') {
        return 0;
    }
    const char* pid = entry + 2 + name.Length();
    const size_t pidDigits = std::strspn(pid, "0123456789");
    if (pidDigits == 0 || pidDigits > 9 || pid[pidDigits] != '.') {
        return 0;
    }
    const char* counter = pid + pidDigits + 1;
    const size_t counterDigits = std::strspn(counter, "0123456789");
    if (counterDigits == 0 || counter[counterDigits] != '\0') {
        return 0;
    }
    return static_cast<int32_t>(std::strtol(pid, nullptr, 10));
}

// A save that was ended from outside (a signal, the end of the session, a kill) before its
// rename leaves its temporary behind: the next save removes those whose saver has gone.
void RemoveAbandonedTemporaries(const CByteString& folder, const CByteString& name) {
    std::vector<CByteString> abandoned;
    CFolderReader reader;
    if (!reader.Open(folder)) {
        return;
    }
    const char* entry = nullptr;
    while (reader.Next(entry)) {
        const int32_t saver = TemporarySaver(entry, name);
        if (saver != 0 && saver != static_cast<int32_t>(getpid()) && !ProcessIsRunning(saver)) {
            CByteString path;
            FormatPrintf(path, "%s/%s", folder.Text(), entry);
            abandoned.push_back(path);
        }
    }
    reader.Close();
    for (const CByteString& path : abandoned) {
        ForceDeleteFile(path);
    }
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

// The new file takes the old one's owner, group and permissions (on Windows its attributes)
// where the saver may give them, so that a save by another user (root, say) neither takes the
// file over nor opens it to others, and a file made read-only stays so. The file goes on being
// written through its open handle all the same. What cannot be kept is left as the new file
// has it; the save goes on either way.
void KeepOwnerAndMode(CDataFile& old, CDataFile& file) {
    FileStatus info;
    if (old.Status(info)) {
        info.mode &= 0777;  // no set-user-ID or the like
        file.SetOwnerAndMode(info);
    }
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

void CEntryArray::Reserve(uint32_t count) {
    if (count > m_capacity) {
        // The capacity Append would reach for that many entries, in one step.
        const uint64_t capacity = uint64_t{m_growBy} * ((uint64_t{count} - 1) / m_growBy + 1);
        if (capacity > UINT32_MAX) {
            throw std::bad_alloc();
        }
        Reallocate(static_cast<uint32_t>(capacity), UINT32_MAX);
    }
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
    // The build decides where the file lies (SettingsPath.h); a folder that cannot be made
    // fails the open below.
    const CByteString path = SettingsFilePath(name, true);
    if (path.Length() == 0) {
        Unbind();
        return 0;
    }
    return Load(path) != 0 ? 1 : 0;
}

uint32_t CSettingsFile::Load(const CByteString& path) {
    const CByteString target(path);  // the path may be this store's own
    Unbind();
    CDataFile file;
    // Only a regular file: a FIFO would block the read for good and a device such as
    // /dev/zero would never end. A file that refuses writing (read-only, or in a folder the
    // user may not write, such as Program Files) is still read: its save fails, with the reason.
    const bool opened = file.OpenRegular(target, kAccessReadWrite, kOpenAlways, kShareNone) ||
                        (file.Error() == FileError::AccessDenied &&
                         file.OpenRegular(target, kAccessRead, kOpenExisting, kShareNone));
    if (!opened) {
        m_systemError = file.SystemError();
        if (file.Error() == FileError::BadFile) {
            ReportUnread(target, "is not a regular file");
        }
        return 0;
    }
    if (!Parse(file)) {
        m_entries.RemoveAll();
        ReportUnread(target, "is larger than 1 MiB");
        return 0;
    }
    SplitEntries();
    m_path.Assign(target);
    file.Close();
    return m_path.Length();
}

uint32_t CSettingsFile::LoadReadOnly(const CByteString& path) {
    const CByteString target(path);
    Unbind();
    CDataFile file;
    // The same safe open as Load: a FIFO or a device never makes the caller wait.
    if (!file.OpenRegular(target, kAccessRead, kOpenExisting, kShareRead)) {
        errno = file.Error() == FileError::BadFile ? EINVAL : file.SystemError();
        return 0;
    }
    if (!Parse(file)) {
        m_entries.RemoveAll();
        errno = EFBIG;
        return 0;
    }
    SplitEntries();
    m_path.Assign(target);
    m_readOnly = true;
    return m_path.Length();
}

void CSettingsFile::Unbind() {
    m_readOnly = false;
    m_byteOrderMark = false;
    m_systemError = 0;
    m_path.Clear();
    m_entries.RemoveAll();
    m_cursor = 0;
}

// Raw lines, one entry each, with the whole line as its key. A line ends at LF, CR LF or a
// lone CR, so a file saved by an editor of any system reads the same; a leading byte-order
// mark is no part of the first line. A read error ends the file. False, with nothing kept,
// for a file larger than kMaxFileBytes.
bool CSettingsFile::Parse(CDataFile& file) {
    FileStatus info;
    if (file.Status(info) && info.size > static_cast<int64_t>(kMaxFileBytes)) {
        return false;
    }
    // The bytes first, then the entries in one allocation: appending line by line would
    // copy the whole array every 200 lines.
    std::string bytes;  // tabs, NULs and line ends left out
    std::vector<std::pair<size_t, size_t>> lines;
    uint32_t read = 0;
    size_t start = 0;
    bool afterCr = false;  // an LF right after a CR ends no second line
    CByteString byte;
    while (file.Read(byte, 1) == 1) {
        if (++read > kMaxFileBytes) {
            return false;  // it grew while we read it
        }
        const char c = byte.Buffer()[0];
        if (c == '\t' || c == 0) {
            continue;
        }
        const bool lfOfCrLf = c == '\n' && afterCr;
        afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            if (!lfOfCrLf) {
                lines.emplace_back(start, bytes.size() - start);
                start = bytes.size();
            }
            continue;
        }
        bytes.push_back(c);
        if (read == kByteOrderMarkLength && bytes == kByteOrderMark) {
            bytes.clear();
            m_byteOrderMark = true;
        }
    }
    lines.emplace_back(start, bytes.size() - start);  // a last line without a line end
    std::erase_if(lines, [](const auto& line) { return line.second == 0; });
    m_entries.Reserve(static_cast<uint32_t>(lines.size()));
    for (const auto& [at, length] : lines) {
        CByteString key;
        key.AppendBytes(bytes.data() + at, static_cast<uint32_t>(length));
        m_entries.Append(SettingsEntry(key, CTypedValue(), nullptr));
    }
    return true;
}

// Turns each raw line into its key and text value. A line that holds no setting is kept as
// it stands, with an empty key, so that a save writes it back unchanged.
void CSettingsFile::SplitEntries() {
    CEntryArray kept;
    kept.Reserve(m_entries.Count());
    for (uint32_t i = 0; i < m_entries.Count(); ++i) {
        const CByteString& line = m_entries[i].key;
        const int at = KeyStart(line);
        const char* text = line.Text();
        SettingsEntry entry;
        if (at > 0) {
            entry.key = WithoutBlanks(text, static_cast<uint32_t>(at));
        }
        if (at == 0) {
            entry.key.Append(";");
            entry.value.SetText(text + 1);
        } else if (entry.key.Length() != 0) {
            const uint32_t valueAt = static_cast<uint32_t>(at) + 1;
            entry.value.SetText(WithoutBlanks(text + valueAt, line.Length() - valueAt));
        } else {
            entry.value.SetText(text);  // no setting, or a key of blanks: kept as it stands
        }
        kept.Append(entry);
    }
    m_entries.Swap(kept);
}

CByteString CSettingsFile::WrittenForm() const {
    CByteString content;
    for (uint32_t i = 0; i < m_entries.Count(); ++i) {
        const SettingsEntry& entry = m_entries[i];
        content.AppendString(entry.key);
        if (entry.key.Length() != 0 && !IsComment(entry.key)) {
            content.Append("=");
        }
        content.AppendString(entry.value.ToText());
        content.Append("\r\n");
    }
    // The mark goes before a first line only (alone it is no text), and before one that
    // begins with the mark's bytes in any case, so that reading skips that one and not them.
    const bool lineLikeAMark =
        std::strncmp(content.Text(), kByteOrderMark, kByteOrderMarkLength) == 0;
    if ((m_byteOrderMark && content.Length() != 0) || lineLikeAMark) {
        CByteString marked(kByteOrderMark);
        marked.AppendString(content);
        return marked;
    }
    return content;
}

int CSettingsFile::Save() {
    m_cursor = 0;
    m_systemError = 0;
    if (!IsBound() || m_readOnly) {
        return 0;
    }
    const CByteString content = WrittenForm();
    // Held while the new file is written and renamed, so that two savers do not interleave.
    // Only a regular file, as Load: a FIFO put there since would block this open.
    CDataFile hold;
    if (!hold.OpenRegular(m_path, kAccessRead, kOpenAlways, kShareNone)) {
        m_systemError = hold.SystemError();
        return 0;
    }
    CByteString folder;
    CByteString name;
    SplitPath(m_path, folder, name);
    RemoveAbandonedTemporaries(folder, name);
    CDataFile file;
    CByteString temporary;
    if (!CreateTemporary(folder, name, file, temporary)) {
        m_systemError = file.SystemError();
        return 0;
    }
    KeepOwnerAndMode(hold, file);  // before the content: never readable by more than the old
    const bool written =
        file.WriteBytes(content.Text(), content.Length()) == content.Length() && file.Flush();
    const int writeError = file.SystemError();  // a clean close clears it
    const bool closed = file.Close();
    // Windows does not replace a file that is open without delete sharing, the hold included:
    // it ends once the new content is on the disk.
    hold.Close();
    if (!written || !closed || !RenameFile(temporary, m_path)) {
        m_systemError = !written ? writeError : !closed ? file.SystemError() : LastSystemError();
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
    // An empty key is a kept line's: a setting never takes it.
    if (name == nullptr || name[0] == 0 || !IsBound()) {
        return 0;
    }
    if (FindKey(name)) {
        return SetAt(m_cursor, value);
    }
    m_entries.Append(SettingsEntry(CByteString(name), value, nullptr));
    return 1;
}

int CSettingsFile::SetDefault(const char* name, const CTypedValue& value) {
    if (name == nullptr || name[0] == 0 || !IsBound()) {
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

std::vector<CByteString> CSettingsFile::RepeatedKeys() const {
    std::unordered_map<std::string, bool> told;  // key: repeated already
    std::vector<CByteString> repeated;
    for (uint32_t i = 0; i < Count(); ++i) {
        const CByteString& key = m_entries[i].key;
        if (key.Length() == 0 || IsComment(key)) {
            continue;
        }
        const auto [seen, first] = told.try_emplace(std::string(key.Text(), key.Length()), false);
        if (!first && !seen->second) {
            seen->second = true;
            repeated.push_back(key);
        }
    }
    return repeated;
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
