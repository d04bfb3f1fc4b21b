#pragma once
// The seam of the POSIX file services (system/DataFilePosix.cpp, FolderReaderPosix.cpp,
// InstanceLockPosix.cpp): every file-system call of the program goes through this table.
// Included by them and by the tests that make calls fail.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "system/DataFile.h"

// The seam: every file-system call of the program goes through this table, so that a test
// can make one kind of call fail (EINTR, EIO, ENOSPC, ...) and prove the retry or the report.
// Tests swap entries through CFileCallsOverride and never leave them swapped.
struct FileSystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*syncfs)(int fd);
    int (*fstat)(int fd, struct stat* info);
    int (*ftruncate)(int fd, off_t length);
    int (*close)(int fd);
    int (*flock)(int fd, int operation);
    int (*rename)(const char* from, const char* to);
    // renameat2(RENAME_NOREPLACE), each name relative to its folder's descriptor (AT_FDCWD:
    // the working directory); ENOSYS where the system lacks it.
    int (*renameNoReplace)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*unlink)(const char* path);
    int (*unlinkat)(int folder, const char* path, int flags);
    int (*chmod)(const char* path, mode_t mode);
    int (*mkdir)(const char* path, mode_t mode);
    int (*stat)(const char* path, struct stat* info);
    int (*lstat)(const char* path, struct stat* info);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* folder);
    int (*closedir)(DIR* folder);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    ssize_t (*readlink)(const char* path, char* target, size_t size);
    char* (*realpath)(const char* path, char* resolved);
    // A name within a folder's descriptor: a record left in a folder that has moved since.
    int (*openat)(int folder, const char* path, int flags, mode_t mode);
    int (*fstatat)(int folder, const char* path, struct stat* info, int flags);
};

FileSystemCalls& FileCalls();

// Restores the table it found when it goes out of scope.
class CFileCallsOverride {
public:
    CFileCallsOverride() : m_saved(FileCalls()) {}
    ~CFileCallsOverride() { FileCalls() = m_saved; }
    CFileCallsOverride(const CFileCallsOverride&) = delete;
    CFileCallsOverride& operator=(const CFileCallsOverride&) = delete;
    FileSystemCalls& Calls() { return FileCalls(); }

private:
    FileSystemCalls m_saved;
};
