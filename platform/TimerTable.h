#pragma once
// CTimerTable: the timers of every window as deadlines in milliseconds, guarded by one mutex
// so that any thread may arm or cancel. The user-interface thread takes due timers out one
// at a time and calls their handlers; a timer stays armed, due again one interval later,
// until it is cancelled. Only windows that are open accept timers; closing a window drops
// its timers.

#include <cstdint>
#include <mutex>
#include <vector>

class CTimerTable {
public:
    struct Expiry {
        const void* owner;
        int id;
    };

    void OpenOwner(const void* owner);
    void CloseOwner(const void* owner);
    bool IsOpen(const void* owner) const;

    // Arms (or re-arms) the timer to fall due at now + interval. False when the owner is
    // not open.
    bool Arm(const void* owner, int id, uint32_t intervalMs, int64_t now);
    void Cancel(const void* owner, int id);
    bool IsArmed(const void* owner, int id) const;
    // The earliest deadline, or -1 when nothing is armed.
    int64_t NextDeadline() const;
    // Takes the earliest timer due at now (ties in the order they were armed) and arms it for
    // its next interval. False when none is due.
    bool TakeDue(int64_t now, Expiry& expiry);

private:
    struct Entry {
        const void* owner;
        int id;
        uint32_t interval;
        int64_t deadline;
        uint64_t order;
    };

    mutable std::mutex m_mutex;
    std::vector<const void*> m_owners;
    std::vector<Entry> m_entries;
    uint64_t m_nextOrder = 0;
};
