#include <windows.h>

#include <string>

#include "system/SystemError.h"
#include "system/WideText.h"

namespace {

struct ErrorRow {
    FileError code;
    DWORD errors[20];  // zero-terminated
};

// Every system error listed gives the code of its row; ERROR_SUCCESS gives None, any other
// Generic.
constexpr ErrorRow kErrorTable[] = {
    {FileError::FileNotFound, {2, 6, 18, 107}},
    {FileError::BadPath,
     {3, 15, 17, 34, 52, 53, 55, 67, 70, 85, 111, 123, 124, 125, 144, 154, 161, 206, 208, 267}},
    {FileError::TooManyOpenFiles, {4, 36, 68, 113}},
    {FileError::AccessDenied, {5, 12, 19, 29, 54, 58, 64, 65, 71, 80, 82, 86, 170, 183, 999}},
    {FileError::BadFile, {11, 26, 60, 66, 114, 182, 191, 193}},
    {FileError::DirectoryInUse, {16, 145}},
    {FileError::NoSpoolSpace, {62}},
    {FileError::BadSeek, {24, 25, 27, 30, 131, 132}},
    {FileError::DeviceError, {20, 21, 22, 23, 57, 59, 88, 117, 995, 996, 997}},
    {FileError::SharingViolation, {32}},
    {FileError::LockViolation, {33, 108, 167}},
    {FileError::DiskFull, {39, 112}},
    {FileError::EndOfFile, {38}},
};

}  // namespace

const int kNameTakenError = ERROR_FILE_EXISTS;
const int kNotFoundError = ERROR_FILE_NOT_FOUND;

FileError MapFileError() {
    return MapFileError(static_cast<int>(GetLastError()));
}

FileError MapFileError(int systemError) {
    if (systemError == ERROR_SUCCESS) {
        return FileError::None;
    }
    for (const ErrorRow& row : kErrorTable) {
        for (DWORD error : row.errors) {
            if (error == 0) {
                break;
            }
            if (error == static_cast<DWORD>(systemError)) {
                return row.code;
            }
        }
    }
    return FileError::Generic;
}

// The system's wide text, in UTF-8 like every other text of the program, so that it joins
// the program's own words in one box whatever the system's code page.
CByteString SystemErrorText(int systemError) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(systemError), LANG_USER_DEFAULT,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    CByteString result;
    if (length != 0 && text != nullptr) {
        const std::string utf8 = Utf8FromWide(std::wstring_view(text, length));
        result.AppendBytes(utf8.data(), static_cast<uint32_t>(utf8.size()));
    }
    LocalFree(text);
    return result;
}

int LastSystemError() {
    return static_cast<int>(GetLastError());
}
