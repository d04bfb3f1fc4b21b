#pragma once
// CDataFile: one file opened with small numeric codes, read and written sequentially, with
// the reason of its last failure kept as a FileError code. Beside it stand the few other
// file-system operations the program needs (folders, renames, flushing), so that every
// file-system call of the program goes through the one seam below.
//
// Return codes: Open, Flush and Close give 1 on success and 0 on failure; Read and Write give
// the number of bytes moved, 0 on failure. After a failure Error() says why and SystemError()
// holds the errno behind it (0 when the class refused the call itself).
//
// The free functions give 1 (nonzero) on success and 0 on failure, leaving the system's error
// (errno; on Windows GetLastError) set to the cause of the failure, so that MapFileError() or
// SystemErrorText(LastSystemError()) may follow them.
//
// Each system has its own file: DataFilePosix.cpp (its seam in system/FileCallsPosix.h) and
// DataFileWin32.cpp (CreateFileW and friends); DataFile.cpp holds what both share. The error
// mapping is in system/SystemError.h, the folder reader in system/FolderReader.h; both come
// with this header, since every user of a file wants them.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "system/FolderReader.h"
#include "system/SystemError.h"
#include "text/ByteString.h"

class CFolderHandle;
class CFlushHelpers;
// Each system's own: what an open file is to it (a descriptor; on Windows a HANDLE).
struct SystemFile;
struct SystemFileRelease {
    void operator()(SystemFile* file) const;
};

// Access codes.
constexpr int32_t kAccessRead = 1;
constexpr int32_t kAccessWrite = 2;
constexpr int32_t kAccessReadWrite = 3;  // any other value: all access (read and write)
// Disposition codes; any other value fails the open with Generic.
constexpr int32_t kCreateNew = 1;         // fails if the file exists
constexpr int32_t kCreateAlways = 2;      // empties an existing file
constexpr int32_t kOpenExisting = 3;      // fails if the file is missing
constexpr int32_t kOpenAlways = 4;        // creates a missing file, keeps an existing one
constexpr int32_t kTruncateExisting = 5;  // fails if missing, empties an existing one
// Sharing codes: what other openers may do while the file is open. Only "nothing" has a
// counterpart here: an flock(LOCK_EX) held while open, which a second exclusive opener fails
// on with SharingViolation. Codes 1 to 4 take no lock.
constexpr int32_t kShareNone = 0;  // also every code outside 1 to 4
constexpr int32_t kShareDelete = 1;
constexpr int32_t kShareRead = 2;
constexpr int32_t kShareWrite = 3;
constexpr int32_t kShareReadWrite = 4;

// What Status reports of an open file, in the same words on every system.
struct FileStatus {
    int64_t size = 0;
    uint32_t owner = 0;  // user and group ids
    uint32_t group = 0;
    uint32_t mode = 0;  // permission bits, as chmod takes them; on Windows 0444 or 0666
    // On Windows the attributes a copy keeps besides read-only (hidden, system, not
    // indexed); 0 elsewhere.
    uint32_t attributes = 0;
};

class CDataFile {
public:
    CDataFile();
    CDataFile(const CDataFile&) = delete;
    CDataFile& operator=(const CDataFile&) = delete;
    virtual ~CDataFile();

    // New files get mode 0666 less the umask.
    int Open(const CByteString& path, int32_t access, int32_t disposition, int32_t sharing);
    // As Open, for a file that must be a regular one: what the path names (a symbolic link
    // followed) is opened without waiting, and a FIFO, a device or a folder is refused with
    // BadFile (SystemError 0).
    int OpenRegular(const CByteString& path, int32_t access, int32_t disposition, int32_t sharing);
    // The open file's size, owner, group and permission bits (fstat; on Windows the size,
    // no owner, bits 0444 for a read-only file and 0666 for another, and its attributes). 1 on
    // success.
    int Status(FileStatus& info);
    // Gives the open file the owner and group of info, or its group alone where the owner
    // cannot be given, and then its permission bits (mode & 07777). 1 when all of it was
    // taken; 0 when any part was refused. On Windows, which keeps no owner here, it gives the
    // file info's attributes, read-only when the mode has no write bit.
    int SetOwnerAndMode(const FileStatus& info);
    // Makes the target hold room for count + 1 bytes, then reads up to count bytes into it;
    // 0 at the end of the file (the error code stays as it was) or on failure.
    uint32_t Read(CByteString& target, uint32_t count);
    // Writes the first count bytes of the source's storage (count at most its capacity).
    uint32_t Write(const CByteString& source, uint32_t count);
    // Writes count bytes from memory, completing short writes. When the system fails part
    // way, the result is the number of bytes that did reach the file and Error() is set.
    uint32_t WriteBytes(const void* bytes, uint32_t count);
    // Hands what was written to the disk (fsync). 1 on success.
    int Flush();

    // Creates a new file at path, read and write (mode 0666 less the umask), that no other
    // opener ever finds unheld: it is made unnamed in the path's folder, held exclusively (as
    // sharing code 0 holds it), and only then given the path. Where the file system cannot
    // make unnamed files, it is made and held under the path with ".new" added, a name no
    // scan for left-overs takes, and then renamed to the path. Fails with AccessDenied
    // (EEXIST) when the path exists already. On Windows it is a CREATE_NEW open without
    // sharing: the system's exclusive hold is there from the first moment.
    // The file carries the writing mark from its first moment until MarkClosed: the sticky
    // bit, which means nothing on a regular file (on Windows the system attribute), given
    // with the create itself, so that it costs no call.
    int CreateLocked(const CByteString& path);
    // Takes the writing mark off the open file: it has all its bytes, and a left-over of it
    // is whole. permissions: the file's bits without the mark, as the last call gave them
    // for a file made in the same folder; 0 when unknown, and then looked up and set here,
    // so that one look serves a whole folder's records. 1 on success.
    int MarkClosed(uint32_t& permissions);
    // Whether the open file still carries the writing mark: 1 when it does, 0 when not, -1
    // when that could not be looked at.
    int CarriesWritingMark();
    // Opens a file that an earlier run may have left behind, to read, and holds it exclusively.
    // The name is not followed when it is a link and the open never waits (a FIFO or a device
    // cannot hold it up). Fails with BadFile (SystemError() 0) when the name is not a regular
    // file owned by this process's user, SharingViolation when another opener holds it, and
    // FileNotFound when it is gone or no longer names the file that was opened. On Windows the
    // owner is not looked at (the folder's permissions decide who may leave files there), and
    // a folder, a reparse point or a device is BadFile.
    int OpenLeftover(const CByteString& path);
    // The same for a file of the folder the handle holds (the path's last part is its name
    // there), wherever that folder has been moved since; by the path when the handle is not
    // open.
    int OpenLeftoverIn(const CFolderHandle& folder, const CByteString& path);
    // The size of the open file in bytes; -1 on failure.
    int64_t Size();
    // Hands the file's data to the disk (fdatasync), so that a name given afterwards never
    // points at data that a power cut takes back. 1 on success.
    int FlushData();
    // The same for several open files of one file system: each one's own flush, several at
    // once on the helpers' threads beside the caller's (without helpers, or for one or two
    // files, all on the caller's); on POSIX so up to 32 files (a flush of the whole file
    // system costs what other programs have written), one syncfs for more. 1 on success;
    // LastSystemError() says why not.
    static int FlushDataOfAll(CDataFile* const* files, uint32_t count,
                              CFlushHelpers* helpers = nullptr);
    // Gives the open file a new name, never replacing a file that has it (SystemError() and
    // LastSystemError() say kNameTakenError then); the file stays open and held, and Name()
    // follows. 1 on success.
    int RenameNoReplace(const CByteString& to);
    // The same within the folder the handle holds: the file's name and the target's are taken
    // as names in that folder (their last parts), wherever the folder has been moved since.
    int RenameNoReplaceIn(const CFolderHandle& folder, const CByteString& to);
    // Removes the open file's name and closes it. The name goes first, while the file is still
    // held, so no other opener can take it in between. 1 when the name was removed.
    int Discard();
    // The descriptor is given back even when the system reports a failure (a delayed write
    // error, say): the file is closed afterwards either way, and the result 0 says that what
    // was written may not have been stored.
    int Close();
    bool IsOpen() const;
    FileError Error() const { return m_error; }
    int SystemError() const { return m_systemError; }
    const CByteString& Name() const { return m_name; }

private:
    int OpenWith(const CByteString& path, int32_t access, int32_t disposition, int32_t sharing,
                 bool regularOnly);
    // Each file's FlushData, several at once: 0, or the system's code of a failure (-1 when
    // it gave none).
    static int FlushEachOf(CDataFile* const* files, uint32_t count, CFlushHelpers* helpers);
    void Fail(FileError error, int systemError);
    void FailWithErrno(int systemError);

    std::unique_ptr<SystemFile, SystemFileRelease> m_file;
    FileError m_error = FileError::None;
    int m_systemError = 0;
    CByteString m_name;
};

// The threads that flush a batch's files beside the caller's (CDataFile::FlushDataOfAll). They
// are made at the first batch that wants them and kept until the object goes, so that a
// writer that flushes batch after batch makes no thread for each.
class CFlushHelpers {
public:
    // Flushes at once: the caller's and at most kMostAtOnce - 1 helpers'.
    static constexpr uint32_t kMostAtOnce = 8;

    CFlushHelpers() = default;
    ~CFlushHelpers();  // ends the helpers and waits for them
    CFlushHelpers(const CFlushHelpers&) = delete;
    CFlushHelpers& operator=(const CFlushHelpers&) = delete;

    // Runs share(0) to share(shares - 1), each once, on the helpers and on the caller, which
    // takes shares as they do (so they all run even when no thread could be had) and returns
    // when all are done. From one thread at a time.
    void RunShares(uint32_t shares, const std::function<void(uint32_t share)>& share);

private:
    void AddHelpersFor(uint32_t shares);
    void Help();
    // Hands out the next share of the round, and runs it without the lock; false when none
    // is left. With m_lock held.
    bool RunNextShare(std::unique_lock<std::mutex>& hold);

    std::mutex m_lock;
    std::condition_variable m_work;  // helpers wait on it for a round
    std::condition_variable m_done;  // the caller waits on it for the round's last share
    const std::function<void(uint32_t)>* m_share = nullptr;  // the round's work; null between
    uint32_t m_shares = 0;
    uint32_t m_next = 0;     // the next share to hand out
    uint32_t m_running = 0;  // shares handed out and not done yet
    bool m_ending = false;
    std::vector<std::thread> m_helpers;
};

// Deletes a file, read-only or not. Nonzero when it was deleted, 0 otherwise (missing too).
// A symbolic link is removed itself; the file it points to keeps its mode.
int ForceDeleteFile(const CByteString& path);

// One level of folder; 1 when it exists afterwards.
int MakeDirectory(const CByteString& path);
// Whether the character separates two names of a path: '/', and on Windows '\\' too.
bool IsPathSeparator(char c);
// The path as the system writes it, for a person to read: on Windows every '/' (which the
// program joins names with) as '\\'; elsewhere the path as it is.
CByteString ShownPath(const CByteString& path);
// Renames over an existing target. 1 on success.
int RenameFile(const CByteString& from, const CByteString& to);
// Renames only when the target does not exist yet (errno EEXIST when it does). Where the file
// system refuses the no-replace rename, a hard link and an unlink do the same. 1 on success.
int RenameFileNoReplace(const CByteString& from, const CByteString& to);
// Flushes a folder's entries (after a rename or a create) to the disk. 1 on success.
int SyncDirectory(const CByteString& path);
// True when the path names an existing entry (symbolic links followed).
bool FileExists(const CByteString& path);

// A folder held open, so that names given through it land in the folder it was opened on even
// after that folder has been moved away (a picker that rotates "exp-data" while records of it
// wait for their names). On Windows a folder with files open in it cannot be moved at all, so
// there it keeps the path.
class CFolderHandle {
public:
    CFolderHandle() = default;
    ~CFolderHandle() { Close(); }
    CFolderHandle(const CFolderHandle&) = delete;
    CFolderHandle& operator=(const CFolderHandle&) = delete;

    // 1 when the folder is held; LastSystemError() says why not.
    int Open(const CByteString& path);
    void Close();
    bool IsOpen() const { return m_path.Length() != 0; }
    // True while the path still names the folder held (always on Windows).
    bool IsAt(const CByteString& path) const;
    // Flushes the folder's entries (after renames in it) to the disk. 1 on success.
    int Sync();
    // The folder's descriptor on POSIX; -1 on Windows, which holds the path alone.
    int Descriptor() const { return m_descriptor; }

private:
    int m_descriptor = -1;
    CByteString m_path;  // empty while closed
    // What the folder is to its system (on POSIX its device and inode), taken when it is
    // opened: a look at the path is then one call.
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};
