/*
 * Simulates dialogs in memory: a run builds a Window record from the dialog's template, calls
 * OnInitDialog, and from then on serves the dialog's own calls from that record. Ending a run
 * takes two steps, since EndModal only marks the record, and Destroy removes it once the handler
 * has returned. Methods that play the operator or the clock pass an event to the dialog's handler
 * and then call FinishEndedRuns to close what the handler ended. Window records have no lock; of
 * the shared state here, the notice queue and the arming counts each have their own mutex.
 */
#include "FakeWindowHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

CFakeWindowHost::CFakeWindowHost(const char* applicationName, int64_t calendarStart)
    : m_applicationName(applicationName), m_calendarStart(calendarStart) {}

CFakeWindowHost::~CFakeWindowHost() = default;

// Looks the id up in the template, not in the window record, so it also answers for a dialog that
// has no window. An unknown id is recorded as a test failure and gives null, which callers must
// check before they touch the record.
const ControlTemplate* CFakeWindowHost::ControlOf(const CDialog& dialog, int controlId) const {
    const ControlTemplate* control = dialog.Template().FindControl(controlId);
    if (control == nullptr) {
        ADD_FAILURE() << "dialog " << dialog.Template().id << " has no control " << controlId;
    }
    return control;
}

const ControlTemplate* CFakeWindowHost::ComboOf(const CDialog& dialog, int controlId) const {
    const ControlTemplate* control = ControlOf(dialog, controlId);
    if (control != nullptr && control->kind != ControlKind::ComboBox) {
        ADD_FAILURE() << "control " << controlId << " is no combo box";
        return nullptr;
    }
    return control;
}

namespace {

// A combo box without the editable style: its text must be one of its items or empty.
// SetControlText, SetControlItems and Type keep to that rule through this check.
bool IsFixedList(const ControlTemplate& control) {
    return control.kind == ControlKind::ComboBox && (control.styles & kStyleEditable) == 0;
}

bool Holds(const std::vector<std::string>& items, const std::string& text) {
    return std::find(items.begin(), items.end(), text) != items.end();
}

}  // namespace

// The reference points into a map node, so it stays valid while other windows open and close, for
// example during a nested run, but not past this dialog's own Destroy.
CFakeWindowHost::Window& CFakeWindowHost::WindowOf(const CDialog& dialog) {
    auto it = m_windows.find(&dialog);
    if (it == m_windows.end()) {
        ADD_FAILURE() << "dialog " << dialog.Template().id << " has no window";
        static Window s_none;
        s_none = Window();
        return s_none;
    }
    return it->second;
}

const CFakeWindowHost::Window* CFakeWindowHost::FindWindow(const CDialog& dialog) const {
    auto it = m_windows.find(&dialog);
    return it == m_windows.end() ? nullptr : &it->second;
}

// Compares the pointer with the map's keys and never dereferences it, so timers and notices may
// ask about a dialog that is already gone. Casting const away is sound because Build, which takes
// a non-const dialog, is what adds the keys.
CDialog* CFakeWindowHost::Live(const void* owner) {
    for (auto& [dialog, window] : m_windows) {
        if (dialog == owner) {
            return const_cast<CDialog*>(dialog);
        }
    }
    return nullptr;
}

void CFakeWindowHost::Build(CDialog& dialog, bool driven) {
    Window& window = m_windows[&dialog];
    // The map may still hold a record if the dialog is opened again while it has a window;
    // resetting it makes each run start from the template.
    window = Window();
    window.driven = driven;
    const DialogTemplate& t = dialog.Template();
    for (size_t i = 0; i < t.controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        // Controls with the static id get no text entry, so Text and Items report them as missing.
        if (c.id != IDC_STATIC) {
            window.texts[c.id] = c.caption != nullptr ? c.caption : "";
            window.checks[c.id] = 0;
        }
    }
    // Dropping the former result makes Result give -2 again while the new run is open.
    m_results.erase(&dialog);
    m_runsStarted.push_back(t.id);
    // Comes before OnInitDialog because that handler may already call SetTimer, which arms in this
    // table.
    m_timers.OpenOwner(&dialog);
    const int focusFirst = dialog.OnInitDialog();
    // OnInitDialog may end the run itself. The first focus and the showing are then skipped, and
    // the record stays for the caller to destroy.
    if (window.ended) {
        return;
    }
    window.visible = true;
    // A nonzero return asks for the default focus: the first control in template order that is a
    // tab stop and not disabled. Zero keeps whatever the handler chose through FocusControl.
    if (focusFirst != 0) {
        for (size_t i = 0; i < t.controlCount; ++i) {
            if ((t.controls[i].styles & (kStyleTabStop | kStyleDisabled)) == kStyleTabStop) {
                window.focus = t.controls[i].id;
                break;
            }
        }
    }
}

// The order matters: OnDestroy runs while the record still exists, so the handler can read its
// controls, and the result is copied out before the record is erased.
void CFakeWindowHost::Destroy(CDialog& dialog) {
    dialog.OnDestroy();
    m_timers.CloseOwner(&dialog);
    m_results[&dialog] = WindowOf(dialog).result;
    m_windows.erase(&dialog);
}

// Destroys windows opened by Open whose run has ended; those of RunModal are left alone, because
// RunModal still reads their record and destroys them itself. The scan restarts after each
// Destroy, since erasing the entry invalidates the loop's iterator and OnDestroy may change other
// windows.
void CFakeWindowHost::FinishEndedRuns() {
    for (bool again = true; again;) {
        again = false;
        for (auto& [dialog, window] : m_windows) {
            if (window.driven && window.ended) {
                Destroy(*const_cast<CDialog*>(dialog));
                again = true;
                break;
            }
        }
    }
}

int CFakeWindowHost::RunModal(CDialog& dialog) {
    if (HasWindow(dialog)) {
        ADD_FAILURE() << "dialog " << dialog.Template().id << " is already in a run";
        return -1;
    }
    Build(dialog, false);
    // A dialog that ends itself in OnInitDialog uses up no script; it stays queued for the next
    // run of that template.
    if (!WindowOf(dialog).ended) {
        auto& scripts = m_scripts[dialog.Template().id];
        if (!scripts.empty()) {
            // The script leaves the queue before it runs, so a nested run of the same template
            // started from it takes the next script and not this one again.
            Script script = std::move(scripts.front());
            scripts.pop_front();
            script(dialog);
        }
    }
    // A run left open is still destroyed below, so later runs can go on; its result is then the
    // initial -1.
    if (!WindowOf(dialog).ended) {
        ADD_FAILURE() << "the run of dialog " << dialog.Template().id << " was left open";
    }
    Destroy(dialog);
    return m_results[&dialog];
}

void CFakeWindowHost::Open(CDialog& dialog) {
    Build(dialog, true);
    FinishEndedRuns();
}

// Only marks the run as ended. The handler that called it is still running and may go on using its
// controls; a second call before the window is destroyed replaces the result.
void CFakeWindowHost::EndModal(CDialog& dialog, int result) {
    Window& window = WindowOf(dialog);
    window.ended = true;
    window.result = result;
}

int CFakeWindowHost::Result(const CDialog& dialog) const {
    auto it = m_results.find(&dialog);
    return it == m_results.end() ? -2 : it->second;
}

CByteString CFakeWindowHost::ControlText(const CDialog& dialog, int controlId) {
    if (ControlOf(dialog, controlId) == nullptr) {
        return CByteString("");
    }
    return CByteString(WindowOf(dialog).texts[controlId].c_str());
}

void CFakeWindowHost::SetControlText(CDialog& dialog, int controlId, const char* text) {
    const ControlTemplate* control = ControlOf(dialog, controlId);
    if (control == nullptr) {
        return;
    }
    Window& window = WindowOf(dialog);
    const std::string value = text != nullptr ? text : "";
    // A fixed list chooses the item of that text, or none.
    const bool shown = !IsFixedList(*control) || Holds(window.items[controlId], value);
    // The match is exact. With items A and B, setting C empties the field and does not keep the
    // former choice.
    window.texts[controlId] = shown ? value : "";
}

// Replaces the whole list. A fixed list keeps its chosen text only if the new list holds it too: B
// survives a change from A, B to B, C, while A is cleared. An editable box keeps its text either
// way.
void CFakeWindowHost::SetControlItems(CDialog& dialog, int controlId,
                                      const std::vector<CByteString>& items) {
    const ControlTemplate* control = ComboOf(dialog, controlId);
    if (control == nullptr) {
        return;
    }
    Window& window = WindowOf(dialog);
    std::vector<std::string>& list = window.items[controlId];
    list.clear();
    for (const CByteString& item : items) {
        list.emplace_back(item.Text());
    }
    std::string& text = window.texts[controlId];
    if (IsFixedList(*control) && !Holds(list, text)) {
        text.clear();
    }
}

int CFakeWindowHost::CheckState(const CDialog& dialog, int controlId) {
    if (ControlOf(dialog, controlId) == nullptr) {
        return 0;
    }
    return WindowOf(dialog).checks[controlId];
}

void CFakeWindowHost::SetCheckState(CDialog& dialog, int controlId, int state) {
    if (ControlOf(dialog, controlId) != nullptr) {
        WindowOf(dialog).checks[controlId] = state;
    }
}

void CFakeWindowHost::FocusControl(CDialog& dialog, int controlId) {
    if (ControlOf(dialog, controlId) != nullptr) {
        WindowOf(dialog).focus = controlId;
    }
}

// Each command is recorded, even one that changes nothing. Show leaves a minimized window
// minimized, and only Restore clears that state. Hide and Minimize take the focus from the window
// but not from its control, so FocusWindow can give it back to the same one.
void CFakeWindowHost::ShowWindow(CDialog& dialog, ShowCommand command) {
    Window& window = WindowOf(dialog);
    window.shows.push_back(command);
    switch (command) {
        case ShowCommand::Hide:
            window.visible = false;
            window.windowFocused = false;
            break;
        case ShowCommand::Show:
            window.visible = true;
            break;
        case ShowCommand::Minimize:
            window.visible = true;
            window.minimized = true;
            window.windowFocused = false;
            break;
        case ShowCommand::Restore:
            window.visible = true;
            window.minimized = false;
            break;
    }
}

void CFakeWindowHost::FocusWindow(CDialog& dialog) {
    Window& window = WindowOf(dialog);
    window.windowFocused = true;
    const ControlTemplate* last = ControlOf(dialog, window.focus);
    if (last != nullptr && (last->styles & kStyleDisabled) == 0) {
        return;  // the control that had the focus keeps it
    }
    // Otherwise the first enabled tab stop in template order takes the focus; if there is none,
    // the former id stays.
    const DialogTemplate& t = dialog.Template();
    for (size_t i = 0; i < t.controlCount; ++i) {
        if ((t.controls[i].styles & (kStyleTabStop | kStyleDisabled)) == kStyleTabStop) {
            window.focus = t.controls[i].id;
            return;
        }
    }
}

void CFakeWindowHost::SetWindowIcon(CDialog& dialog, const IconImage& icon) {
    WindowOf(dialog).iconId = icon.id;
}

// May run on a worker thread, which is why the clock it reads is atomic. A refused arming is not
// counted. The count changes under the mutex so that WaitForArming cannot miss it between testing
// its condition and going to sleep.
bool CFakeWindowHost::SetTimer(CDialog& dialog, int timerId, uint32_t intervalMs) {
    if (!m_timers.Arm(&dialog, timerId, intervalMs, m_now)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_armMutex);
        ++m_armCounts[{&dialog, timerId}];
    }
    m_armed.notify_all();
    return true;
}

void CFakeWindowHost::KillTimer(CDialog& dialog, int timerId) {
    m_timers.Cancel(&dialog, timerId);
}

// Only queues the notice. The handler runs later, on the thread that calls DeliverNotices or
// Advance.
void CFakeWindowHost::PostNotice(CDialog& dialog, int code) {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    m_notices.emplace_back(&dialog, code);
}

// Every box takes the next queued answer, even one with only an OK button, which returns IDOK
// regardless. With a single answer queued, an OK box followed by a question uses it up, and the
// question gets IDOK. The owner's visibility is noted now because it may change later.
int CFakeWindowHost::MessageBox(CDialog* owner, const char* text, const char* caption,
                                BoxButtons buttons) {
    m_boxes.push_back({owner, owner != nullptr && IsVisible(*owner), text != nullptr ? text : "",
                       caption != nullptr ? caption : m_applicationName, buttons});
    int answer = IDOK;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    return buttons == BoxButtons::Ok ? IDOK : answer;
}

void CFakeWindowHost::SetControlTip(CDialog& dialog, int controlId, const char* text) {
    if (ControlOf(dialog, controlId) != nullptr) {
        WindowOf(dialog).tips[controlId] = text != nullptr ? text : "";
    }
}

// Unlike Text, a missing window or control is no test failure here and simply gives an empty tip.
std::string CFakeWindowHost::Tip(const CDialog& dialog, int controlId) const {
    const Window* window = FindWindow(dialog);
    if (window == nullptr) {
        return "";
    }
    auto it = window->tips.find(controlId);
    return it == window->tips.end() ? "" : it->second;
}

std::string CFakeWindowHost::TrayTip(const CDialog& dialog, uint32_t trayId) const {
    auto it = m_trayTips.find({&dialog, trayId});
    return it == m_trayTips.end() ? "" : it->second;
}

// Returns 1 when the call takes effect and 0 when it is refused: adding an icon that is present,
// or changing or deleting one that is not. Refused calls are recorded too.
int CFakeWindowHost::TrayNotify(TrayAction action, const TrayIconRecord& record) {
    m_trayCalls.push_back({action, record});
    const auto key = std::make_pair(static_cast<const CDialog*>(record.window), record.id);
    // Keeps the tip only if the call will succeed: Add with no icon present, or Modify with one
    // present. Comparing the two conditions with != covers both cases.
    if (action != TrayAction::Delete && (record.flags & kTrayFlagTip) != 0 &&
        (action == TrayAction::Add) != (m_trayShown.count(key) != 0)) {
        // The tip may fill its whole array without a terminating zero, so the length is bounded by
        // the array's size.
        m_trayTips[key] = std::string(record.tip, strnlen(record.tip, kTrayTipSize));
    }
    const bool present = m_trayShown.count(key) != 0;
    switch (action) {
        case TrayAction::Add:
            if (present) {
                return 0;
            }
            // An icon added without an image is stored as 0. TrayIconShown then gives 0 as if
            // there were none, but the entry exists and ClickTray accepts it.
            m_trayShown[key] = record.icon != nullptr ? record.icon->id : 0;
            return 1;
        case TrayAction::Modify:
            if (!present) {
                return 0;
            }
            m_trayShown[key] = record.icon != nullptr ? record.icon->id : 0;
            return 1;
        case TrayAction::Delete:
            return m_trayShown.erase(key) != 0 ? 1 : 0;
    }
    return 0;
}

int CFakeWindowHost::TrayIconShown(const CDialog& dialog, uint32_t trayId) const {
    auto it = m_trayShown.find({&dialog, trayId});
    return it == m_trayShown.end() ? 0 : it->second;
}

void CFakeWindowHost::ScriptNextRun(int templateId, Script script) {
    m_scripts[templateId].push_back(std::move(script));
}

void CFakeWindowHost::AnswerNextBoxes(std::vector<int> answers) {
    m_answers.insert(m_answers.end(), answers.begin(), answers.end());
}

void CFakeWindowHost::Click(CDialog& dialog, int controlId) {
    const ControlTemplate* control = ControlOf(dialog, controlId);
    if (control == nullptr) {
        return;
    }
    if ((control->styles & kStyleDisabled) != 0) {
        ADD_FAILURE() << "control " << controlId << " is disabled";
        return;
    }
    if (control->kind == ControlKind::CheckBox && (control->styles & kStyleAutoCheck) != 0) {
        int& check = WindowOf(dialog).checks[controlId];
        // Toggled before OnCommand so that the handler reads the new state. Any state other than 1
        // becomes 1, so 0 goes to 1 and 1 back to 0.
        check = check == 1 ? 0 : 1;
    }
    dialog.OnCommand(controlId);
    FinishEndedRuns();
}

// The id is not looked up in the template, so IDCANCEL reaches a dialog that has no such button.
void CFakeWindowHost::Command(CDialog& dialog, int commandId) {
    dialog.OnCommand(commandId);
    FinishEndedRuns();
}

// Changes the stored text without calling a handler; the dialog sees it when it next reads the
// control.
void CFakeWindowHost::Type(CDialog& dialog, int controlId, const char* text) {
    const ControlTemplate* control = ControlOf(dialog, controlId);
    if (control != nullptr && IsFixedList(*control)) {
        ADD_FAILURE() << "control " << controlId << " is a fixed list: nothing can be typed in";
        return;
    }
    SetControlText(dialog, controlId, text);
}

// The index counts from 0, so a list of three takes 0 to 2. As with Type, no handler is called.
void CFakeWindowHost::Choose(CDialog& dialog, int controlId, size_t index) {
    const ControlTemplate* control = ComboOf(dialog, controlId);
    if (control == nullptr) {
        return;
    }
    if ((control->styles & kStyleDisabled) != 0) {
        ADD_FAILURE() << "control " << controlId << " is disabled";
        return;
    }
    Window& window = WindowOf(dialog);
    const std::vector<std::string>& list = window.items[controlId];
    if (index >= list.size()) {
        ADD_FAILURE() << "control " << controlId << " has no item " << index;
        return;
    }
    window.texts[controlId] = list[index];
}

void CFakeWindowHost::ClickTray(CDialog& dialog, uint32_t trayId, uint32_t mouseMessage) {
    if (m_trayShown.count({&dialog, trayId}) == 0) {
        ADD_FAILURE() << "no tray icon " << trayId;
        return;
    }
    // Searches from the newest call back, so the latest record for this icon supplies the callback
    // message. The loop must not continue after OnMessage, since the handler may add tray calls
    // and invalidate the iterator.
    for (auto it = m_trayCalls.rbegin(); it != m_trayCalls.rend(); ++it) {
        if (it->record.window == &dialog && it->record.id == trayId) {
            dialog.OnMessage(it->record.callbackMessage, trayId, mouseMessage);
            FinishEndedRuns();
            return;
        }
    }
}

void CFakeWindowHost::DeliverNotices() {
    std::vector<std::pair<CDialog*, int>> notices;
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        // Taking the queue out under the lock lets handlers run without it, so they can call
        // PostNotice without deadlock. What they post waits for the next delivery.
        notices.swap(m_notices);
    }
    for (auto& [dialog, code] : notices) {
        // Checked for each notice, because an earlier handler in this batch may have closed the
        // window; its remaining notices are dropped.
        if (Live(dialog) != nullptr) {
            dialog->OnNotice(code);
            FinishEndedRuns();
        }
    }
}

// Moves from deadline to deadline, so each handler sees the time its timer was due. From 0,
// Advance(1000) with deadlines at 400 and 900 runs the handlers at 400 and 900 and leaves the
// clock at 1000. Notices go first and after each step, as their handlers may arm or cancel timers.
void CFakeWindowHost::Advance(int64_t milliseconds) {
    const int64_t target = m_now + milliseconds;
    DeliverNotices();
    for (;;) {
        const int64_t next = m_timers.NextDeadline();
        if (next < 0 || next > target) {
            break;
        }
        // A deadline already in the past fires at the current time; the clock does not go back.
        if (next > m_now) {
            m_now = next;
        }
        CTimerTable::Expiry expiry{};
        // Another thread may cancel the timer after its deadline was read; nothing is taken then,
        // and the loop asks again.
        if (m_timers.TakeDue(m_now, expiry)) {
            if (CDialog* dialog = Live(expiry.owner)) {
                dialog->OnTimer(expiry.id);
                FinishEndedRuns();
            }
        }
        DeliverNotices();
    }
    m_now = target;
}

// Counts run over the host's whole life and are not reset when a window closes. To wait for a
// further arming, pass the earlier ArmCount plus one. The bound is real time, not the manual
// clock, and false means it ran out.
bool CFakeWindowHost::WaitForArming(const CDialog& dialog, int timerId, int count,
                                    std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_armMutex);
    return m_armed.wait_for(lock, bound, [&] { return m_armCounts[{&dialog, timerId}] >= count; });
}

int CFakeWindowHost::ArmCount(const CDialog& dialog, int timerId) const {
    std::lock_guard<std::mutex> lock(m_armMutex);
    auto it = m_armCounts.find({&dialog, timerId});
    return it == m_armCounts.end() ? 0 : it->second;
}

std::string CFakeWindowHost::Text(const CDialog& dialog, int controlId) const {
    const Window* window = FindWindow(dialog);
    if (window == nullptr || window->texts.count(controlId) == 0) {
        ADD_FAILURE() << "no control " << controlId;
        return {};
    }
    return window->texts.at(controlId);
}

std::vector<std::string> CFakeWindowHost::Items(const CDialog& dialog, int controlId) const {
    const Window* window = FindWindow(dialog);
    // The control is recognised by its text entry, because an item entry appears only once a list
    // is used. A combo box that was never filled thus gives an empty list and no failure.
    if (window == nullptr || window->texts.count(controlId) == 0) {
        ADD_FAILURE() << "no control " << controlId;
        return {};
    }
    auto it = window->items.find(controlId);
    return it == window->items.end() ? std::vector<std::string>{} : it->second;
}

int CFakeWindowHost::FocusedControl(const CDialog& dialog) const {
    const Window* window = FindWindow(dialog);
    return window != nullptr ? window->focus : -1;
}

bool CFakeWindowHost::WindowHasFocus(const CDialog& dialog) const {
    const Window* window = FindWindow(dialog);
    return window != nullptr && window->windowFocused;
}

bool CFakeWindowHost::IsVisible(const CDialog& dialog) const {
    const Window* window = FindWindow(dialog);
    return window != nullptr && window->visible;
}

bool CFakeWindowHost::IsMinimized(const CDialog& dialog) const {
    const Window* window = FindWindow(dialog);
    return window != nullptr && window->minimized;
}

// The reference points into the window's record and ends with its run; copy the list to compare it
// after the dialog closes.
const std::vector<ShowCommand>& CFakeWindowHost::ShowCommands(const CDialog& dialog) const {
    static const std::vector<ShowCommand> s_none;
    const Window* window = FindWindow(dialog);
    return window != nullptr ? window->shows : s_none;
}

int CFakeWindowHost::WindowIconId(const CDialog& dialog) const {
    const Window* window = FindWindow(dialog);
    return window != nullptr ? window->iconId : 0;
}
