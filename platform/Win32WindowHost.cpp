#include "platform/Win32WindowHost.h"

// After the program's own headers: <windows.h> defines IDOK and IDCANCEL as macros, and
// MessageBox as MessageBoxA or MessageBoxW.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <shellapi.h> needs <windows.h> before it.
#include <shellapi.h>
#undef MessageBox

#include <algorithm>
#include <ctime>

#include "platform/Dialog.h"
#include "system/WideText.h"

namespace {

// The host's own messages, on its message-only window.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kWakeTimer = 1;
constexpr wchar_t kHostClass[] = L"CorvinettaWindowHost";
// The button class and its kin as the dialog template names them (ordinal atoms).
constexpr uint16_t kButtonAtom = 0x0080;
constexpr uint16_t kEditAtom = 0x0081;
constexpr uint16_t kStaticAtom = 0x0082;

int64_t SteadyMs() {
    return static_cast<int64_t>(GetTickCount64());
}

DWORD DialogStyle(const DialogTemplate& t) {
    // Made hidden: the run shows the window once OnInitDialog has filled it.
    DWORD style = DS_SETFONT;
    if ((t.styles & kDialogModalFrame) != 0) {
        style |= DS_MODALFRAME;
    }
    if ((t.styles & kDialogPopup) != 0) {
        style |= WS_POPUP;
    }
    if ((t.styles & kDialogCaption) != 0) {
        style |= WS_CAPTION;
    }
    if ((t.styles & kDialogSysMenu) != 0) {
        style |= WS_SYSMENU;
    }
    if ((t.styles & kDialogMinimizeBox) != 0) {
        style |= WS_MINIMIZEBOX;
    }
    return style;
}

DWORD DialogExStyle(const DialogTemplate& t) {
    DWORD style = 0;
    if ((t.exStyles & kDialogExAppWindow) != 0) {
        style |= WS_EX_APPWINDOW;
    }
    if ((t.exStyles & kDialogExControlParent) != 0) {
        style |= WS_EX_CONTROLPARENT;
    }
    return style;
}

DWORD KindStyle(const ControlTemplate& c, uint16_t& atom) {
    switch (c.kind) {
        case ControlKind::PushButton:
            atom = kButtonAtom;
            return BS_PUSHBUTTON | ((c.styles & kStyleMultiLine) != 0 ? BS_MULTILINE : 0);
        case ControlKind::Edit:
            atom = kEditAtom;
            return ES_LEFT | ((c.styles & kStyleAutoHScroll) != 0 ? ES_AUTOHSCROLL : 0) |
                   ((c.styles & kStyleDigitsOnly) != 0 ? ES_NUMBER : 0);
        case ControlKind::StaticText:
            atom = kStaticAtom;
            return SS_LEFT;
        case ControlKind::GroupBox:
            atom = kButtonAtom;
            return BS_GROUPBOX | ((c.styles & kStyleCentred) != 0 ? BS_CENTER : 0);
        case ControlKind::CheckBox:
            atom = kButtonAtom;
            return ((c.styles & kStyleAutoCheck) != 0 ? BS_AUTOCHECKBOX : BS_CHECKBOX) |
                   ((c.styles & kStyleLeftText) != 0 ? BS_LEFTTEXT : 0);
    }
    atom = kStaticAtom;
    return 0;
}

DWORD ControlStyle(const ControlTemplate& c, uint16_t& atom) {
    DWORD style = WS_CHILD | WS_VISIBLE | KindStyle(c, atom);
    if ((c.styles & kStyleTabStop) != 0) {
        style |= WS_TABSTOP;
    }
    if ((c.styles & kStyleGroup) != 0) {
        style |= WS_GROUP;
    }
    if ((c.styles & kStyleDisabled) != 0) {
        style |= WS_DISABLED;
    }
    return style;
}

class CTemplateWriter {
public:
    void Word(uint16_t value) { m_words.push_back(value); }
    void Short(int value) { Word(static_cast<uint16_t>(static_cast<int16_t>(value))); }
    void Dword(uint32_t value) {
        Word(static_cast<uint16_t>(value & 0xFFFF));
        Word(static_cast<uint16_t>(value >> 16));
    }
    void Text(const char* utf8) {
        for (wchar_t c : WideFromUtf8(utf8 != nullptr ? utf8 : "")) {
            Word(static_cast<uint16_t>(c));
        }
        Word(0);
    }
    // Every item record starts on a DWORD boundary.
    void AlignDword() {
        if (m_words.size() % 2 != 0) {
            Word(0);
        }
    }
    std::vector<uint16_t> Take() { return std::move(m_words); }

private:
    std::vector<uint16_t> m_words;
};

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
    }
    auto* host = reinterpret_cast<CWin32WindowHost*>(GetWindowLongPtrW(window, DWLP_USER));
    if (host == nullptr) {
        return FALSE;
    }
    return host->OnDialogMessage(window, message, wParam, lParam);
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* host = reinterpret_cast<CWin32WindowHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (host != nullptr && host->OnHostMessage(window, message, wParam, lParam) != 0) {
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// Message boxes of this thread that are open; they have the dialog class.
BOOL CALLBACK CollectBox(HWND window, LPARAM lParam) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (lstrcmpW(name, L"#32770") == 0 && IsWindowVisible(window)) {
        reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(window);
    }
    return TRUE;
}

}  // namespace

std::vector<uint16_t> BuildDialogTemplate(const DialogTemplate& t) {
    CTemplateWriter out;
    out.Dword(DialogStyle(t));
    out.Dword(DialogExStyle(t));
    out.Word(static_cast<uint16_t>(t.controlCount));
    out.Short(t.x);
    out.Short(t.y);
    out.Short(t.width);
    out.Short(t.height);
    out.Word(0);  // no menu
    out.Word(0);  // the system's dialog class
    out.Text(t.caption);
    out.Word(static_cast<uint16_t>(t.pointSize > 0 ? t.pointSize : 8));
    out.Text(t.fontName != nullptr ? t.fontName : "MS Sans Serif");
    for (size_t i = 0; i < t.controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        uint16_t atom = 0;
        out.AlignDword();
        out.Dword(ControlStyle(c, atom));
        out.Dword((c.styles & kStyleStaticEdge) != 0 ? WS_EX_STATICEDGE : 0);
        out.Short(c.x);
        out.Short(c.y);
        out.Short(c.width);
        out.Short(c.height);
        out.Word(static_cast<uint16_t>(c.id));  // -1, the static id, is 0xFFFF
        out.Word(0xFFFF);
        out.Word(atom);
        out.Text(c.caption);
        out.Word(0);  // no creation data
    }
    return out.Take();
}

CWin32WindowHost::CWin32WindowHost(const char* applicationName, HINSTANCE__* module)
    : m_applicationName(applicationName),
      m_module(module != nullptr ? module : GetModuleHandleW(nullptr)),
      m_uiThread(GetCurrentThreadId()) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = m_module;
    windowClass.lpszClassName = kHostClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when a second host registers again
    m_hostWindow =
        CreateWindowExW(0, kHostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, m_module, this);
    // Sent to every top-level window when the shell's task bar (re)starts: the tray is new.
    m_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
}

CWin32WindowHost::~CWin32WindowHost() {
    for (auto& [key, tray] : m_trayIcons) {
        if (const WindowState* state = Find(*key.first)) {
            ShellNotify(TrayAction::Delete, tray.record, state->window);
        }
    }
    if (m_hostWindow != nullptr) {
        ::KillTimer(m_hostWindow, kWakeTimer);
        DestroyWindow(m_hostWindow);
    }
    for (auto& [key, icon] : m_icons) {
        DestroyIcon(icon);
    }
}

CWin32WindowHost::WindowState* CWin32WindowHost::Find(const CDialog& dialog) {
    auto it = m_windows.find(&dialog);
    return it == m_windows.end() ? nullptr : &it->second;
}

const CWin32WindowHost::WindowState* CWin32WindowHost::Find(const CDialog& dialog) const {
    auto it = m_windows.find(&dialog);
    return it == m_windows.end() ? nullptr : &it->second;
}

CDialog* CWin32WindowHost::LiveDialog(const void* owner, uint64_t serial) const {
    for (const auto& [dialog, state] : m_windows) {
        if (dialog == owner && state.window != nullptr && (serial == 0 || state.serial == serial)) {
            return const_cast<CDialog*>(dialog);
        }
    }
    return nullptr;
}

HWND CWin32WindowHost::Window(const CDialog& dialog) const {
    const WindowState* state = Find(dialog);
    return state != nullptr ? state->window : nullptr;
}

CDialog* CWin32WindowHost::DialogOf(HWND window) const {
    if (window == nullptr) {
        return nullptr;
    }
    for (const auto& [dialog, state] : m_windows) {
        if (state.window == window) {
            return const_cast<CDialog*>(dialog);
        }
    }
    return nullptr;
}

HWND CWin32WindowHost::ControlWindow(const CDialog& dialog, int controlId) const {
    HWND window = Window(dialog);
    if (window == nullptr || dialog.Template().FindControl(controlId) == nullptr) {
        return nullptr;
    }
    return GetDlgItem(window, controlId);
}

HWND CWin32WindowHost::OwnerWindow(const CDialog& dialog) const {
    if (dialog.Parent() != nullptr) {
        return Window(*dialog.Parent());
    }
    return m_modalStack.empty() ? nullptr : Window(*m_modalStack.back());
}

bool CWin32WindowHost::OnUserInterfaceThread() const {
    return GetCurrentThreadId() == m_uiThread;
}

int CWin32WindowHost::RunModal(CDialog& dialog) {
    if (Find(dialog) != nullptr) {
        return -1;  // already in a run
    }
    HWND owner = OwnerWindow(dialog);
    WindowState& state = m_windows[&dialog];
    state.serial = ++m_nextSerial;
    const std::vector<uint16_t> words = BuildDialogTemplate(dialog.Template());
    m_creating = &dialog;
    HWND window =
        CreateDialogIndirectParamW(m_module, reinterpret_cast<const DLGTEMPLATE*>(words.data()),
                                   owner, DialogProc, reinterpret_cast<LPARAM>(this));
    m_creating = nullptr;
    if (window == nullptr) {
        m_windows.erase(&dialog);
        return -1;
    }
    state.window = window;
    // The owner takes no input while this run lasts, as in any modal run of the system.
    const bool disabledOwner = owner != nullptr && EnableWindow(owner, FALSE) == 0;

    m_modalStack.push_back(&dialog);
    m_timers.OpenOwner(&dialog);
    const int focusFirst = dialog.OnInitDialog();
    if (!state.ended) {
        PlaceWindow(dialog, window, owner);
        ::ShowWindow(window, SW_SHOWNORMAL);
        if (focusFirst != 0) {
            FocusFirstTabStop(dialog);
        }
        RunLoop(state);
    }
    dialog.OnDestroy();
    m_timers.CloseOwner(&dialog);
    RemoveTrayIcons(dialog);
    m_modalStack.pop_back();
    // Before the window goes, so that the system activates the owner and not another program.
    if (disabledOwner) {
        EnableWindow(owner, TRUE);
    }
    const int result = state.result;
    DestroyWindow(window);
    m_windows.erase(&dialog);
    RescheduleWake();
    return result;
}

void CWin32WindowHost::RunLoop(WindowState& state) {
    while (!state.ended) {
        MSG message;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            // Asked to quit: this run ends, and the request stays for the runs outside it.
            if (got == 0) {
                PostQuitMessage(static_cast<int>(message.wParam));
            }
            state.ended = true;
            state.result = -1;
            break;
        }
        // Tab, Space, Enter and Esc go to the dialog manager of the window they are for,
        // hidden or not.
        HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        if (root != nullptr && DialogOf(root) != nullptr && IsDialogMessageW(root, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void CWin32WindowHost::PlaceWindow(const CDialog& dialog, HWND window, HWND owner) {
    RECT mine{};
    GetWindowRect(window, &mine);
    const int width = mine.right - mine.left;
    const int height = mine.bottom - mine.top;
    RECT room{};
    HMONITOR monitor =
        MonitorFromWindow(owner != nullptr ? owner : window, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info) != 0) {
        room = info.rcWork;
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &room, 0);
    }
    int left = room.left;
    int top = room.top;
    if (owner != nullptr) {
        // An owned window opens centred on its owner, and whole on the owner's screen.
        RECT around{};
        GetWindowRect(owner, &around);
        left = (around.left + around.right - width) / 2;
        top = (around.top + around.bottom - height) / 2;
        left = std::clamp<int>(left, room.left, std::max<int>(room.left, room.right - width));
        top = std::clamp<int>(top, room.top, std::max<int>(room.top, room.bottom - height));
    } else {
        // The template's position, in dialog units from the work area's corner.
        RECT at{dialog.Template().x, dialog.Template().y, 0, 0};
        MapDialogRect(window, &at);
        left += at.left;
        top += at.top;
    }
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWin32WindowHost::FocusFirstTabStop(const CDialog& dialog) {
    HWND window = Window(dialog);
    const DialogTemplate& t = dialog.Template();
    for (size_t i = 0; i < t.controlCount; ++i) {
        HWND control =
            t.controls[i].id != IDC_STATIC ? GetDlgItem(window, t.controls[i].id) : nullptr;
        if ((t.controls[i].styles & kStyleTabStop) != 0 && control != nullptr &&
            IsWindowEnabled(control) != 0) {
            SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
            return;
        }
    }
}

void CWin32WindowHost::EndModal(CDialog& dialog, int result) {
    WindowState* state = Find(dialog);
    if (state == nullptr) {
        return;
    }
    state->ended = true;
    state->result = result;
    // The loop may be waiting; an outer run ends once the runs inside it have returned.
    PostMessageW(m_hostWindow, WM_NULL, 0, 0);
}

void CWin32WindowHost::CancelNestedRuns() {
    std::vector<HWND> boxes;
    EnumThreadWindows(m_uiThread, CollectBox, reinterpret_cast<LPARAM>(&boxes));
    for (HWND box : boxes) {
        if (DialogOf(box) == nullptr) {
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
    }
    for (size_t i = m_modalStack.size(); i > 1; --i) {
        EndModal(*m_modalStack[i - 1], IDCANCEL);
    }
}

intptr_t CWin32WindowHost::OnDialogMessage(HWND window, unsigned message, uintptr_t wParam,
                                           intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        if (WindowState* state = m_creating != nullptr ? Find(*m_creating) : nullptr) {
            state->window = window;
        }
        return FALSE;  // the run focuses the first tab stop once the fields are filled
    }
    CDialog* dialog = DialogOf(window);
    if (dialog == nullptr) {
        return FALSE;
    }
    if (message == WM_COMMAND) {
        // Clicks (also Space on a button), and IDOK and IDCANCEL from the dialog manager:
        // Enter, Esc and the close command. Edit fields' notifications are not commands.
        if (HIWORD(wParam) == BN_CLICKED) {
            dialog->OnCommand(static_cast<int>(static_cast<int16_t>(LOWORD(wParam))));
        }
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        if (wParam != 0 && m_sessionEnd) {
            m_sessionEnd();
        }
        return TRUE;
    }
    if (m_taskbarCreated != 0 && message == m_taskbarCreated) {
        ReAddTrayIcons(*dialog);
        return FALSE;
    }
    for (const auto& [key, tray] : m_trayIcons) {
        if (key.first == dialog && tray.record.callbackMessage == message && message >= WM_APP) {
            const int64_t result = dialog->OnMessage(message, wParam, lParam);
            SetWindowLongPtrW(window, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
            return TRUE;
        }
    }
    return FALSE;
}

intptr_t CWin32WindowHost::OnHostMessage(HWND window, unsigned message, uintptr_t wParam,
                                         intptr_t lParam) {
    (void)window;
    (void)lParam;
    if (message == kWakeMessage) {
        DeliverNotices();
        RescheduleWake();
        return 1;
    }
    if (message == WM_TIMER && wParam == kWakeTimer) {
        OnWake();
        return 1;
    }
    return 0;
}

CByteString CWin32WindowHost::ControlText(const CDialog& dialog, int controlId) {
    HWND control = ControlWindow(dialog, controlId);
    if (control == nullptr) {
        return CByteString("");
    }
    const std::wstring shown = WindowText(control);
    const WindowState* state = Find(dialog);
    auto set = state->texts.find(controlId);
    if (set != state->texts.end() && set->second.second == shown) {
        return CByteString(set->second.first.c_str());
    }
    return CByteString(Utf8FromWide(shown).c_str());
}

void CWin32WindowHost::SetControlText(CDialog& dialog, int controlId, const char* text) {
    HWND control = ControlWindow(dialog, controlId);
    if (control == nullptr) {
        return;
    }
    const char* bytes = text != nullptr ? text : "";
    SetWindowTextW(control, WideFromUtf8(bytes).c_str());
    // As the control keeps it, which is what an unchanged field shows later.
    Find(dialog)->texts[controlId] = {bytes, WindowText(control)};
}

int CWin32WindowHost::CheckState(const CDialog& dialog, int controlId) {
    const ControlTemplate* c = dialog.Template().FindControl(controlId);
    HWND control = ControlWindow(dialog, controlId);
    if (c == nullptr || c->kind != ControlKind::CheckBox || control == nullptr) {
        return 0;
    }
    switch (SendMessageW(control, BM_GETCHECK, 0, 0)) {
        case BST_CHECKED:
            return 1;
        case BST_INDETERMINATE:
            return 2;
        default:
            return 0;
    }
}

void CWin32WindowHost::SetCheckState(CDialog& dialog, int controlId, int state) {
    const ControlTemplate* c = dialog.Template().FindControl(controlId);
    HWND control = ControlWindow(dialog, controlId);
    if (c == nullptr || c->kind != ControlKind::CheckBox || control == nullptr) {
        return;
    }
    const WPARAM check = state == 1 ? BST_CHECKED : state == 2 ? BST_INDETERMINATE : BST_UNCHECKED;
    SendMessageW(control, BM_SETCHECK, check, 0);
}

void CWin32WindowHost::FocusControl(CDialog& dialog, int controlId) {
    HWND control = ControlWindow(dialog, controlId);
    if (control == nullptr) {
        return;
    }
    HWND window = Window(dialog);
    // Active first: a box that has just closed hands the activation back, and with it the
    // focus the window had before, which must not overtake this one later.
    if (IsWindowVisible(window) != 0 && GetActiveWindow() != window) {
        SetActiveWindow(window);
    }
    // Through the dialog manager, which also selects an edit field's whole text.
    SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    if (dialog.Template().FindControl(controlId)->kind == ControlKind::Edit) {
        SendMessageW(control, EM_SETSEL, 0, -1);
    }
}

void CWin32WindowHost::ShowWindow(CDialog& dialog, ShowCommand command) {
    HWND window = Window(dialog);
    if (window == nullptr) {
        return;
    }
    switch (command) {
        case ShowCommand::Hide:
            ::ShowWindow(window, SW_HIDE);
            break;
        case ShowCommand::Show:
            ::ShowWindow(window, SW_SHOW);
            break;
        case ShowCommand::Minimize:
            ::ShowWindow(window, SW_MINIMIZE);
            break;
        case ShowCommand::Restore:
            ::ShowWindow(window, SW_RESTORE);
            SetForegroundWindow(window);
            break;
    }
}

void CWin32WindowHost::FocusWindow(CDialog& dialog) {
    HWND window = Window(dialog);
    if (window == nullptr) {
        return;
    }
    SetForegroundWindow(window);
    // Activating the window has given the focus back to the control that had it last; a
    // SetFocus on the dialog now could only move it away, to the first tab stop.
    HWND focus = GetFocus();
    if (focus == nullptr || (focus != window && IsChild(window, focus) == 0)) {
        SetFocus(window);
    }
}

HICON CWin32WindowHost::IconFor(int iconId, int size) {
    const std::pair<int, int> key{iconId, size};
    auto it = m_icons.find(key);
    if (it == m_icons.end()) {
        auto* icon = static_cast<HICON>(LoadImageW(m_module, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                                                   size, size, LR_DEFAULTCOLOR));
        it = m_icons.emplace(key, icon).first;
    }
    return it->second;
}

void CWin32WindowHost::SetWindowIcon(CDialog& dialog, const IconImage& icon) {
    HWND window = Window(dialog);
    if (window == nullptr) {
        return;
    }
    HICON large = IconFor(icon.id, GetSystemMetrics(SM_CXICON));
    HICON small = IconFor(icon.id, GetSystemMetrics(SM_CXSMICON));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

bool CWin32WindowHost::SetTimer(CDialog& dialog, int timerId, uint32_t intervalMs) {
    if (!m_timers.Arm(&dialog, timerId, intervalMs, SteadyMs())) {
        return false;
    }
    Wake();
    return true;
}

void CWin32WindowHost::KillTimer(CDialog& dialog, int timerId) {
    m_timers.Cancel(&dialog, timerId);
    Wake();
}

void CWin32WindowHost::Wake() {
    if (OnUserInterfaceThread()) {
        RescheduleWake();
    } else {
        // Only a request to look at the table: what it holds then is what counts.
        PostMessageW(m_hostWindow, kWakeMessage, 0, 0);
    }
}

void CWin32WindowHost::RescheduleWake() {
    const int64_t next = m_timers.NextDeadline();
    if (next < 0) {
        ::KillTimer(m_hostWindow, kWakeTimer);
        return;
    }
    const int64_t wait = std::clamp<int64_t>(next - SteadyMs(), 0, 0x7FFFFFFF);
    ::SetTimer(m_hostWindow, kWakeTimer, static_cast<UINT>(wait), nullptr);
}

void CWin32WindowHost::OnWake() {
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

void CWin32WindowHost::PostNotice(CDialog& dialog, int code) {
    const WindowState* state = OnUserInterfaceThread() ? Find(dialog) : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        m_notices.push_back({&dialog, state != nullptr ? state->serial : 0, code});
    }
    PostMessageW(m_hostWindow, kWakeMessage, 0, 0);
}

void CWin32WindowHost::DeliverNotices() {
    std::vector<Notice> due;
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        due.swap(m_notices);
    }
    for (const Notice& notice : due) {
        if (CDialog* live = LiveDialog(notice.dialog, notice.serial)) {
            live->OnNotice(notice.code);
        }
    }
}

int CWin32WindowHost::MessageBox(CDialog* owner, const char* text, const char* caption,
                                 BoxButtons buttons) {
    HWND ownerWindow = owner != nullptr ? Window(*owner) : nullptr;
    // Without an owner the box still holds every window of the program until it is answered.
    UINT type = buttons == BoxButtons::OkCancel ? MB_OKCANCEL : MB_OK;
    type |= ownerWindow != nullptr ? MB_APPLMODAL : MB_TASKMODAL;
    const std::wstring body = WideFromUtf8(text != nullptr ? text : "");
    const std::wstring title = WideFromUtf8(caption != nullptr ? caption : ApplicationName());
    const int answer = MessageBoxW(ownerWindow, body.c_str(), title.c_str(), type);
    return buttons == BoxButtons::OkCancel && answer == IDCANCEL ? IDCANCEL : IDOK;
}

bool CWin32WindowHost::ShellNotify(TrayAction action, const TrayIconRecord& record, HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = NOTIFYICONDATAW_V1_SIZE;
    data.hWnd = window;
    data.uID = record.id;
    data.uFlags = record.flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
    data.uCallbackMessage = record.callbackMessage;
    if ((record.flags & kTrayFlagIcon) != 0 && record.icon != nullptr) {
        data.hIcon = IconFor(record.icon->id, GetSystemMetrics(SM_CXSMICON));
    }
    const size_t tipLength = strnlen(record.tip, kTrayTipSize - 1);
    const std::wstring tip = WideFromUtf8(std::string_view(record.tip, tipLength));
    lstrcpynW(data.szTip, tip.c_str(), 64);
    const DWORD command = action == TrayAction::Add      ? NIM_ADD
                          : action == TrayAction::Modify ? NIM_MODIFY
                                                         : NIM_DELETE;
    return Shell_NotifyIconW(command, &data) != 0;
}

int CWin32WindowHost::TrayNotify(TrayAction action, const TrayIconRecord& record) {
    const TrayKey key{record.window, record.id};
    HWND window = record.window != nullptr ? Window(*record.window) : nullptr;
    auto it = m_trayIcons.find(key);
    if (window == nullptr) {
        return 0;
    }
    if (action == TrayAction::Delete) {
        if (it == m_trayIcons.end()) {
            return 0;
        }
        m_trayIcons.erase(it);
        return ShellNotify(TrayAction::Delete, record, window) ? 1 : 0;
    }
    if ((action == TrayAction::Add) != (it == m_trayIcons.end())) {
        return 0;  // adding one that is there, or changing one that is not
    }
    // Kept also when the shell refuses: a task bar that starts later gets it then.
    m_trayIcons[key].record = record;
    if (ShellNotify(action, record, window)) {
        return 1;
    }
    // A shell that lost the icon (restarted unnoticed, or not up when it was added) takes it
    // back as a new one.
    return action == TrayAction::Modify && ShellNotify(TrayAction::Add, record, window) ? 1 : 0;
}

void CWin32WindowHost::RemoveTrayIcons(const CDialog& dialog) {
    HWND window = Window(dialog);
    for (auto it = m_trayIcons.begin(); it != m_trayIcons.end();) {
        if (it->first.first == &dialog) {
            ShellNotify(TrayAction::Delete, it->second.record, window);
            it = m_trayIcons.erase(it);
        } else {
            ++it;
        }
    }
}

void CWin32WindowHost::ReAddTrayIcons(const CDialog& dialog) {
    HWND window = Window(dialog);
    for (const auto& [key, tray] : m_trayIcons) {
        if (key.first == &dialog) {
            ShellNotify(TrayAction::Add, tray.record, window);
        }
    }
}

bool CWin32WindowHost::TrayAvailable() {
    return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

int64_t CWin32WindowHost::CalendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}
