// The data file's members that do not talk to the system, built on every system.

#include "system/DataFile.h"

CDataFile::~CDataFile() {
    if (IsOpen()) {
        Close();
    }
}

void CDataFile::Fail(FileError error, int systemError) {
    m_error = error;
    m_systemError = systemError;
}

void CDataFile::FailWithErrno(int systemError) {
    Fail(MapFileError(systemError), systemError);
}

int CDataFile::Open(const CByteString& path, int32_t access, int32_t disposition, int32_t sharing) {
    return OpenWith(path, access, disposition, sharing, false);
}

int CDataFile::OpenRegular(const CByteString& path, int32_t access, int32_t disposition,
                           int32_t sharing) {
    return OpenWith(path, access, disposition, sharing, true);
}

uint32_t CDataFile::Write(const CByteString& source, uint32_t count) {
    if (!IsOpen() || count > source.Capacity()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    return WriteBytes(source.Buffer(), count);
}
