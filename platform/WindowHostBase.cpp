#include "platform/WindowHostBase.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/Dialog.h"

CWindowHostBase::CWindowHostBase(const char* applicationName)
    : m_applicationName(applicationName), m_uiThread(std::this_thread::get_id()) {}

int CWindowHostBase::RunModal(CDialog& dialog) {
    if (m_runs.count(&dialog) != 0) {
        return -1;  // already in a run
    }
    if (RefusesNewRuns()) {
        return IDCANCEL;
    }
    CDialog* owner = OwnerOf(dialog);
    Run& run = m_runs[&dialog];
    run.serial = ++m_nextSerial;
    if (!MakeWindow(dialog, owner)) {
        m_runs.erase(&dialog);
        return -1;
    }
    run.hasWindow = true;

    m_modalStack.push_back(&dialog);
    m_timers.OpenOwner(&dialog);
    const int focusFirst = dialog.OnInitDialog();
    if (!run.ended) {
        ShowAndDispatch(dialog, focusFirst != 0);
    }
    dialog.OnDestroy();
    m_timers.CloseOwner(&dialog);
    RemoveTrayIcons(dialog);
    m_modalStack.pop_back();
    const int result = run.result;
    DestroyWindowOf(dialog);
    m_runs.erase(&dialog);
    RescheduleWake();
    return result;
}

void CWindowHostBase::EndModal(CDialog& dialog, int result) {
    auto it = m_runs.find(&dialog);
    if (it == m_runs.end()) {
        return;
    }
    it->second.ended = true;
    it->second.result = result;
    WakeRun(dialog);  // an outer run ends once the runs inside it have returned
}

int CWindowHostBase::MessageBox(CDialog* owner, const char* text, const char* caption,
                                BoxButtons buttons) {
    const char* shown = text != nullptr ? text : "";
    if (RefusesNewRuns()) {
        // The program is ending and waits for no operator; what the box had to say is kept.
        TellBox(shown);
        return buttons == BoxButtons::OkCancel ? IDCANCEL : IDOK;  // as Esc would answer
    }
    m_openBoxes.push_back({CByteString(shown)});
    const int answer = RunBox(owner, shown, caption, buttons);
    m_openBoxes.pop_back();
    return answer;
}

void CWindowHostBase::TellBox(const char* text) const {
    std::fprintf(stderr, "%s: %s\n", m_applicationName.Text(), text);
    std::fflush(stderr);
}

void CWindowHostBase::CancelNestedRuns() {
    // In the order they opened: the port's own message before the box that follows it.
    for (OpenBox& box : m_openBoxes) {
        if (!std::exchange(box.told, true)) {
            TellBox(box.text.Text());
        }
    }
    CancelOpenBoxes();
    for (size_t i = m_modalStack.size(); i > 1; --i) {
        EndModal(*m_modalStack[i - 1], IDCANCEL);
    }
}

CDialog* CWindowHostBase::OwnerOf(const CDialog& dialog) const {
    if (dialog.Parent() != nullptr) {
        return dialog.Parent();
    }
    return m_modalStack.empty() ? nullptr : m_modalStack.back();
}

std::vector<CDialog*> CWindowHostBase::RunsInside(const CDialog& dialog) const {
    auto it = std::find(m_modalStack.begin(), m_modalStack.end(), &dialog);
    if (it == m_modalStack.end()) {
        return {};
    }
    std::vector<CDialog*> inside;
    for (++it; it != m_modalStack.end(); ++it) {
        if (LiveDialog(*it) != nullptr) {
            inside.push_back(*it);
        }
    }
    return inside;
}

bool CWindowHostBase::HasEnded(const CDialog& dialog) const {
    auto it = m_runs.find(&dialog);
    return it == m_runs.end() || it->second.ended;
}

CDialog* CWindowHostBase::LiveDialog(const void* owner, uint64_t serial) const {
    for (const auto& [dialog, run] : m_runs) {
        if (dialog == owner && run.hasWindow && (serial == 0 || run.serial == serial)) {
            return const_cast<CDialog*>(dialog);
        }
    }
    return nullptr;
}

bool CWindowHostBase::OnUserInterfaceThread() const {
    return std::this_thread::get_id() == m_uiThread;
}

int64_t CWindowHostBase::SteadyMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int CWindowHostBase::WakeDelayMs(int64_t deadline, int64_t now) {
    return static_cast<int>(std::clamp<int64_t>(deadline - now, 0, INT_MAX));
}

bool CWindowHostBase::SetTimer(CDialog& dialog, int timerId, uint32_t intervalMs) {
    if (!m_timers.Arm(&dialog, timerId, intervalMs, SteadyMs())) {
        return false;
    }
    WakeForTimers();
    return true;
}

void CWindowHostBase::KillTimer(CDialog& dialog, int timerId) {
    m_timers.Cancel(&dialog, timerId);
    WakeForTimers();
}

void CWindowHostBase::WakeForTimers() {
    if (OnUserInterfaceThread()) {
        RescheduleWake();
    } else {
        // Only a request to look at the table: what it holds then is what counts.
        PostWakeRequest();
    }
}

void CWindowHostBase::RescheduleWake() {
    const int64_t next = m_timers.NextDeadline();
    if (next < 0) {
        StopWakeTimer();
        return;
    }
    StartWakeTimer(WakeDelayMs(next, SteadyMs()));
}

void CWindowHostBase::OnWakeTimer() {
    CTimerTable::Expiry expiry{};
    while (m_timers.TakeDue(SteadyMs(), expiry)) {
        // Armed again first: a handler may run a nested loop in which timers go on.
        RescheduleWake();
        if (CDialog* dialog = LiveDialog(expiry.owner)) {
            dialog->OnTimer(expiry.id);
        }
    }
    RescheduleWake();
}

void CWindowHostBase::PostNotice(CDialog& dialog, int code) {
    // On the user-interface thread the notice is for this run of the dialog only; a worker
    // cannot tell runs apart, and its notice goes to whichever run the dialog is in.
    uint64_t serial = 0;
    if (OnUserInterfaceThread()) {
        auto it = m_runs.find(&dialog);
        serial = it != m_runs.end() ? it->second.serial : 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        m_notices.push_back({&dialog, serial, code});
    }
    PostWakeRequest();
}

bool CWindowHostBase::TakeNotice(Notice& notice) {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    if (m_notices.empty()) {
        return false;
    }
    notice = m_notices.front();
    m_notices.pop_front();
    return true;
}

void CWindowHostBase::OnWakeRequest() {
    // One at a time: a handler that opens a box runs a nested loop, in which the notices
    // after its own still arrive, in their order.
    Notice notice{};
    while (TakeNotice(notice)) {
        if (CDialog* live = LiveDialog(notice.dialog, notice.serial)) {
            live->OnNotice(notice.code);
        }
    }
    RescheduleWake();
}

int CWindowHostBase::TrayNotify(TrayAction action, const TrayIconRecord& record) {
    if (record.window == nullptr || LiveDialog(record.window) == nullptr) {
        return 0;  // an icon belongs to a window in its run
    }
    const TrayKey key{record.window, record.id};
    auto it = m_trayIcons.find(key);
    if (action == TrayAction::Delete) {
        if (it == m_trayIcons.end()) {
            return 0;
        }
        const TrayIconRecord removed = it->second;
        m_trayIcons.erase(it);
        return ShowTrayIcon(TrayAction::Delete, removed) ? 1 : 0;
    }
    if ((action == TrayAction::Add) != (it == m_trayIcons.end())) {
        return 0;  // adding one that is there, or changing one that is not
    }
    // What the flags name changes; the rest stays as it was. Kept also when the toolkit
    // refuses: a tray that comes later gets it then.
    TrayIconRecord& kept = m_trayIcons[key];
    if (action == TrayAction::Add) {
        kept = TrayIconRecord{};
        kept.size = record.size;
        kept.window = record.window;
        kept.id = record.id;
    }
    kept.flags |= record.flags;
    if ((record.flags & kTrayFlagMessage) != 0) {
        kept.callbackMessage = record.callbackMessage;
    }
    if ((record.flags & kTrayFlagIcon) != 0) {
        kept.icon = record.icon;
    }
    if ((record.flags & kTrayFlagTip) != 0) {
        std::memcpy(kept.tip, record.tip, kTrayTipSize);
        kept.tip[kTrayTipSize - 1] = 0;
    }
    return ShowTrayIcon(action, kept) ? 1 : 0;
}

const TrayIconRecord* CWindowHostBase::TrayIconOf(const CDialog& dialog, uint32_t trayId) const {
    auto it = m_trayIcons.find({&dialog, trayId});
    return it == m_trayIcons.end() ? nullptr : &it->second;
}

bool CWindowHostBase::IsTrayCallback(const CDialog& dialog, uint32_t message) const {
    for (const auto& [key, record] : m_trayIcons) {
        if (key.first == &dialog && (record.flags & kTrayFlagMessage) != 0 &&
            record.callbackMessage == message) {
            return true;
        }
    }
    return false;
}

std::vector<TrayIconRecord> CWindowHostBase::TrayIconsOf(const CDialog& dialog) const {
    std::vector<TrayIconRecord> records;
    for (const auto& [key, record] : m_trayIcons) {
        if (key.first == &dialog) {
            records.push_back(record);
        }
    }
    return records;
}

void CWindowHostBase::RemoveTrayIcons(const CDialog& dialog) {
    for (const TrayIconRecord& record : TrayIconsOf(dialog)) {
        m_trayIcons.erase({record.window, record.id});
        ShowTrayIcon(TrayAction::Delete, record);
    }
}

void CWindowHostBase::SetControlItems(CDialog& dialog, int controlId,
                                      const std::vector<CByteString>& items) {
    const ControlTemplate* control = dialog.Template().FindControl(controlId);
    if (control == nullptr || control->kind != ControlKind::ComboBox ||
        LiveDialog(&dialog) == nullptr) {
        return;
    }
    // Toolkits empty the field with the list; what it showed is shown again, as set.
    const CByteString shown = ControlText(dialog, controlId);
    FillList(dialog, controlId, items);
    SetControlText(dialog, controlId, shown.Text());
}

int64_t CWindowHostBase::CalendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}
