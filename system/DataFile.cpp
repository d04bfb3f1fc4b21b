// The data file's members that do not talk to the system, built on every system.

#include "system/DataFile.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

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

// A disk takes several flushes at once about as fast as one (its journal writes them
// together), so up to CFlushHelpers::kMostAtOnce threads share the files. One or two files are
// flushed on the caller's thread: handing them over costs more than it saves.
int CDataFile::FlushEachOf(CDataFile* const* files, uint32_t count, CFlushHelpers* helpers) {
    constexpr uint32_t kOwnThreadUpTo = 2;
    const uint32_t shares = helpers == nullptr || count <= kOwnThreadUpTo
                                ? 1
                                : std::min(count, CFlushHelpers::kMostAtOnce);
    std::atomic<int> failure{0};
    const std::function<void(uint32_t)> flushShare = [&](uint32_t first) {
        for (uint32_t at = first; at < count; at += shares) {
            if (!files[at]->FlushData()) {
                int none = 0;
                const int error = files[at]->SystemError();
                failure.compare_exchange_strong(none, error != 0 ? error : -1);
            }
        }
    };
    if (shares == 1) {
        flushShare(0);
    } else {
        helpers->RunShares(shares, flushShare);
    }
    return failure;
}

CFlushHelpers::~CFlushHelpers() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ending = true;
    }
    m_work.notify_all();
    for (std::thread& helper : m_helpers) {
        helper.join();
    }
}

void CFlushHelpers::RunShares(uint32_t shares, const std::function<void(uint32_t)>& share) {
    std::unique_lock<std::mutex> hold(m_lock);
    AddHelpersFor(shares);
    m_share = &share;
    m_shares = shares;
    m_next = 0;
    m_work.notify_all();
    while (RunNextShare(hold)) {
    }
    m_done.wait(hold, [&] { return m_running == 0; });
    m_share = nullptr;
}

// No thread to be had: the shares wait for the helpers there are, or for the caller.
void CFlushHelpers::AddHelpersFor(uint32_t shares) {
    while (m_helpers.size() + 1 < std::min(shares, kMostAtOnce)) {
        try {
            m_helpers.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            return;
        }
    }
}

void CFlushHelpers::Help() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_ending) {
        if (!RunNextShare(hold)) {
            m_work.wait(hold);
        }
    }
}

bool CFlushHelpers::RunNextShare(std::unique_lock<std::mutex>& hold) {
    if (m_share == nullptr || m_next >= m_shares) {
        return false;
    }
    const uint32_t share = m_next++;
    ++m_running;
    const std::function<void(uint32_t)>& work = *m_share;
    hold.unlock();
    work(share);
    hold.lock();
    if (--m_running == 0 && m_next >= m_shares) {
        m_done.notify_all();
    }
    return true;
}
