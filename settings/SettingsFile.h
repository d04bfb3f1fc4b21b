#pragma once
// CSettingsFile: a store of key=value entries bound to one text file.
//
// The file is read and written byte for byte. A line ends at LF, CR LF or a lone CR, so a
// file an editor saved with the line ends of any system reads the same; a UTF-8 byte-order
// mark before the first line is skipped (and written back). Tabs and NULs are dropped on
// reading. The first "=" or ";" of a line decides: "=" gives a key and a value, each without
// the blanks around it, as people write them ("com_port = COM2:"); ";" first of all a comment
// (key ";", the text after it as value, blanks and all). Any other line (no "=" or ";", a key
// of blanks or none, text before the ";") is kept as it stands: an entry with an empty key
// whose value is the line, which no lookup finds. Keys compare as exact bytes, duplicate keys
// all stay and lookups find the first (RepeatedKeys names them). After Load every value is a
// text. Save writes every entry as key=value CR LF, a comment as ;text CR LF and a kept line
// as it was, CR LF.
//
// The store is bound to a file only by a successful Load; the file is open only inside Load
// and Save, held exclusively (so a file that another process holds cannot be read or
// saved). Unbound, Count is 0, Get answers the Long 0, and Set, SetDefault and Save do nothing.
// Load reads only a regular file (a symbolic link to one serves) of at most 1 MiB: a FIFO, a
// device or a larger file leaves the store unbound, with one line on standard error.
//
// Save replaces the file as a whole: the new content goes to a temporary file in the same
// folder, which is flushed and renamed over the old one, so a failed or interrupted save
// leaves the old content as it was. The new file keeps the old one's owner, group and
// permission bits where the saver may set them (on Windows its read-only, hidden and system
// attributes): a read-only file is replaced and stays read-only.
//
// Results are 1 for success and 0 for failure unless said otherwise. A store serves one
// caller at a time (its key searches move a shared cursor).

#include <cstdint>
#include <vector>

#include "settings/TypedValue.h"
#include "text/ByteString.h"

class CDataFile;
struct SettingsEntry;

// The text without the blanks (spaces) before and after it, as the file reads keys and values.
CByteString WithoutBlanks(const char* text, uint32_t length);
inline CByteString WithoutBlanks(const CByteString& text) {
    return WithoutBlanks(text.Text(), text.Length());
}

// The keys the program keeps, and the values a fresh settings file gets.
inline constexpr const char* kKeyNetAddr = "net_addr";
inline constexpr const char* kKeyNetPort = "net_port";
inline constexpr const char* kKeyComPort = "com_port";
inline constexpr const char* kKeyComSpeed = "com_speed";
inline constexpr const char* kKeyStreamSize = "stream_size";
inline constexpr const char* kKeyAutoRestore = "auto_restore";

// A hook told when an entry is made from a key and value, and when such an entry goes.
// The store itself attaches none.
class CEntryObserver {
public:
    virtual void OnCreate(SettingsEntry& entry, const CByteString& key, CTypedValue& entryValue,
                          const CTypedValue& givenValue) = 0;
    virtual void OnDestroy(SettingsEntry& entry, CTypedValue& entryValue) = 0;

protected:
    ~CEntryObserver() = default;
};

struct SettingsEntry {
    SettingsEntry() = default;
    // Copies the key and the value, then tells the observer, if any.
    SettingsEntry(const CByteString& key, const CTypedValue& value, CEntryObserver* observer);
    // Copies notify nobody.
    SettingsEntry(const SettingsEntry& other);
    SettingsEntry& operator=(const SettingsEntry& other);
    ~SettingsEntry();

    CByteString key;  // ";" for a comment
    CTypedValue value;
    CEntryObserver* observer = nullptr;
};

// The entries in file order. Storage grows in steps of 200 slots; slots past Count hold
// empty entries.
class CEntryArray {
public:
    static constexpr uint32_t kGrowBy = 200;

    CEntryArray() = default;
    CEntryArray(const CEntryArray&) = delete;
    CEntryArray& operator=(const CEntryArray&) = delete;
    ~CEntryArray();

    void Append(const SettingsEntry& entry);
    // Room for count entries at once, as many slots as Append would have reached.
    void Reserve(uint32_t count);
    // Keeps the others in order, in storage of exactly one slot fewer. Ignores a bad index.
    void RemoveAt(uint32_t index);
    void RemoveAll();
    void Swap(CEntryArray& other);

    uint32_t Count() const { return m_count; }
    uint32_t Capacity() const { return m_capacity; }
    bool HasStorage() const { return m_items != nullptr; }
    // The index must be below Count.
    SettingsEntry& operator[](uint32_t index) { return m_items[index]; }
    const SettingsEntry& operator[](uint32_t index) const { return m_items[index]; }

private:
    // Moves the entries into new storage of the given number of slots (none for 0).
    void Reallocate(uint32_t capacity, uint32_t skip);

    uint32_t m_count = 0;
    SettingsEntry* m_items = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_growBy = kGrowBy;
};

class CSettingsFile {
public:
    // A larger file is no settings file: it is left unread, with a line on standard error.
    static constexpr uint32_t kMaxFileBytes = 1024 * 1024;

    CSettingsFile() = default;
    CSettingsFile(const CSettingsFile&) = delete;
    CSettingsFile& operator=(const CSettingsFile&) = delete;

    // Binds the program's settings file, SettingsFilePath(name) (beside the program, or in
    // the user's configuration folder in the build made for installing), making the missing
    // folders. Nonzero when the store is now bound.
    int OpenBeside(const char* name);
    // Reads the file at the path, creating it empty when it is missing. A file that refuses
    // writing is read with read access alone: it is bound all the same, and a Save that cannot
    // replace it fails with the reason. Returns the length of the bound path: nonzero when the
    // file was opened and read, 0 (unbound) otherwise.
    uint32_t Load(const CByteString& path);
    // Reads an existing file without writing it, locking it or creating it, so that a file
    // the caller may only read still serves; Save then refuses. Only a regular file of at
    // most kMaxFileBytes is read. Returns as Load; on failure errno holds the reason
    // (EINVAL: not a regular file, EFBIG: too large).
    uint32_t LoadReadOnly(const CByteString& path);
    // 1 when the new content is in place; 0 when nothing was changed (unbound, the file held
    // by another process, or a failed write, flush or rename).
    int Save();
    // The system's error (errno; on Windows GetLastError) behind the last failed Load or Save,
    // for SystemErrorText; 0 when the store itself refused (unbound, loaded read-only).
    int SystemError() const { return m_systemError; }

    // A copy of the first entry with that key, converted to the kind; the Long 0 when the
    // name is null or the store unbound; a value of kind None when the key is missing.
    CTypedValue Get(const char* name, ValueKind kind);
    // Replaces the first entry with that key by a copy of the value, kind included, or
    // appends a new entry. An empty name is refused (0).
    int Set(const char* name, const CTypedValue& value);
    // Adds the value's text form under the key unless the key is there (then 1, unchanged).
    int SetDefault(const char* name, const CTypedValue& value);
    // The six keys of a fresh file, in order: net_addr "localhost", net_port 7056,
    // com_port "COM1:", com_speed 57600, stream_size 15, auto_restore 0. The caller saves.
    void SeedDefaults();

    // The keys that more than one entry has (comments and kept lines aside), each once, in
    // the order their second entries come.
    std::vector<CByteString> RepeatedKeys() const;

    uint32_t Count() const;
    int First();
    int Next();
    CByteString KeyAt(uint32_t index) const;
    CTypedValue ValueAt(uint32_t index, ValueKind kind) const;
    int SetAt(uint32_t index, const CTypedValue& value);

    bool IsBound() const { return m_path.Length() != 0; }
    const CByteString& Path() const { return m_path; }

private:
    void Unbind();
    bool Parse(CDataFile& file);
    void SplitEntries();
    bool FindKey(const char* name);
    CByteString WrittenForm() const;

    uint32_t m_cursor = 0;
    CEntryArray m_entries;
    CByteString m_path;
    bool m_readOnly = false;       // loaded by LoadReadOnly: never saved
    bool m_byteOrderMark = false;  // the file began with one: a save keeps it
    int m_systemError = 0;
};
