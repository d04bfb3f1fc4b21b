/*
 * Lists a folder's entries with the system's find calls and gives the names in UTF-8, without "."
 * and "..". FindFirstFileW already delivers the first entry, so both ways of reading use that one
 * before they ask FindNextFileW for more. The one-at-a-time reader keeps its state in a heap
 * FolderSearch behind m_folder until Close.
 */
#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>

#include "system/FolderReader.h"
#include "system/WideText.h"

namespace {

std::wstring Wide(const CByteString& path) {
    return WideFromUtf8(std::string_view(path.Text(), path.Length()));
}

bool IsFolder(const CByteString& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

template <class Call>
void KeepingLastError(Call call) {
    const DWORD saved = GetLastError();
    call();
    SetLastError(saved);
}

// What a folder reader holds: the search, the entry it found last and that entry's name.
struct FolderSearch {
    // Stays invalid for an open folder without entries: Next then reports the end at once, while
    // IsOpen is still true.
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    bool pending = false;  // found holds an entry not given out yet
    // Next gives out a pointer into this string, so the next name overwrites it and Close frees
    // it.
    std::string name;      // the last name given out, in UTF-8
};

bool IsDotEntry(const wchar_t* name) {
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

std::wstring AllEntriesPattern(const CByteString& folder) {
    return Wide(folder) + L"/*";
}

}  // namespace

int ListDirectory(const CByteString& path, std::vector<CByteString>& names) {
    names.clear();
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(AllEntriesPattern(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    do {
        if (!IsDotEntry(found.cFileName)) {
            names.emplace_back(Utf8FromWide(found.cFileName).c_str());
        }
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may overwrite it; only ERROR_NO_MORE_FILES means the list is
    // complete.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        SetLastError(error);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

int CFolderReader::Open(const CByteString& path) {
    Close();
    auto search = std::make_unique<FolderSearch>();
    search->handle = FindFirstFileW(AllEntriesPattern(path).c_str(), &search->found);
    if (search->handle == INVALID_HANDLE_VALUE) {
        // A folder without a single entry (not even "." and "..") is empty, not a failure.
        if (GetLastError() != ERROR_FILE_NOT_FOUND || !IsFolder(path)) {
            return 0;
        }
    } else {
        search->pending = true;
    }
    // From here Close must free the search; on the failed return above, the unique_ptr does.
    m_folder = search.release();
    return 1;
}

int CFolderReader::Next(const char*& name) {
    auto* search = static_cast<FolderSearch*>(m_folder);
    for (;;) {
        if (search == nullptr || search->handle == INVALID_HANDLE_VALUE) {
            SetLastError(ERROR_SUCCESS);
            return 0;
        }
        // A pending entry skips the FindNextFileW call, which would overwrite it. With ".", ".."
        // and "a" found in that order, the first Next passes over two entries and gives "a"; the
        // second gives 0.
        if (!search->pending && !FindNextFileW(search->handle, &search->found)) {
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                SetLastError(ERROR_SUCCESS);
            }
            return 0;
        }
        search->pending = false;
        if (!IsDotEntry(search->found.cFileName)) {
            search->name = Utf8FromWide(search->found.cFileName);
            name = search->name.c_str();
            return 1;
        }
    }
}

void CFolderReader::Close() {
    auto* search = static_cast<FolderSearch*>(m_folder);
    if (search != nullptr) {
        KeepingLastError([&] {
            if (search->handle != INVALID_HANDLE_VALUE) {
                FindClose(search->handle);
            }
        });
        // Deleted through its real type, so that the name string is freed too.
        delete search;
        m_folder = nullptr;
    }
}
