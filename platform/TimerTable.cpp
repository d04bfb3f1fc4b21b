/*
 * Keeps the open owners and a flat list of timer entries, each holding the time it next falls due.
 * Arm accepts entries only for an open owner, and NextDeadline tells a caller how long it may
 * wait. TakeDue hands out one expiry per call and reschedules that timer, so a caller repeats it
 * until it returns false. No handler is called while the lock is held.
 */
#include "platform/TimerTable.h"

#include <algorithm>

void CTimerTable::OpenOwner(const void* owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_owners.begin(), m_owners.end(), owner) == m_owners.end()) {
        m_owners.push_back(owner);
    }
}

void CTimerTable::CloseOwner(const void* owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase(m_owners, owner);
    std::erase_if(m_entries, [owner](const Entry& e) { return e.owner == owner; });
}

bool CTimerTable::IsOpen(const void* owner) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_owners.begin(), m_owners.end(), owner) != m_owners.end();
}

bool CTimerTable::Arm(const void* owner, int id, uint32_t intervalMs, int64_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searched here and not through IsOpen, which would lock the same non-recursive mutex again.
    if (std::find(m_owners.begin(), m_owners.end(), owner) == m_owners.end()) {
        return false;
    }
    // Dropping the old entry keeps at most one per owner and id, so arming again restarts the
    // wait.
    std::erase_if(m_entries, [&](const Entry& e) { return e.owner == owner && e.id == id; });
    // A zero interval would be due again at once, for ever.
    const uint32_t interval = std::max<uint32_t>(intervalMs, 1);
    m_entries.push_back({owner, id, interval, now + interval, m_nextOrder++});
    return true;
}

void CTimerTable::Cancel(const void* owner, int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& e) { return e.owner == owner && e.id == id; });
}

bool CTimerTable::IsArmed(const void* owner, int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& e) { return e.owner == owner && e.id == id; });
}

int64_t CTimerTable::NextDeadline() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t next = -1;
    for (const Entry& e : m_entries) {
        if (next < 0 || e.deadline < next) {
            next = e.deadline;
        }
    }
    return next;
}

bool CTimerTable::TakeDue(int64_t now, Expiry& expiry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto earliest =
        std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
        });
    if (earliest == m_entries.end() || earliest->deadline > now) {
        return false;
    }
    expiry = {earliest->owner, earliest->id};
    // Counted from now, not from the missed deadline, so a late caller gets one expiry and no
    // burst: with interval 100 and deadline 1100, a call at 1350 sets 1450.
    earliest->deadline = now + earliest->interval;
    // The fresh number puts this timer behind those that already share its new deadline.
    earliest->order = m_nextOrder++;
    return true;
}
