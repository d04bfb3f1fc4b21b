#include "platform/Win32WindowHost.h"

// After the program's own headers: <windows.h> defines IDOK and IDCANCEL as macros, and
// MessageBox as MessageBoxA or MessageBoxW.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <shellapi.h> and <commctrl.h> need <windows.h> before them.
#include <commctrl.h>
#include <shellapi.h>
#undef MessageBox

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Dialog.h"
#include "platform/Win32DialogTemplate.h"
#include "system/WideText.h"

namespace {

// The host's own messages, on its message-only window.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kWakeTimer = 1;
constexpr wchar_t kHostClass[] = L"CorvinettaWindowHost";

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

// The index of the combo box's item of exactly this text (the system's own search ignores
// letter case), or CB_ERR.
LRESULT FindExactItem(HWND combo, const std::wstring& text) {
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        std::wstring item(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        const LRESULT got = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                         reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
        if (item == text) {
            return i;
        }
    }
    return CB_ERR;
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

CWin32WindowHost::CWin32WindowHost(const char* applicationName, HINSTANCE__* module)
    : CWindowHostBase(applicationName),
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

bool CWin32WindowHost::MakeWindow(CDialog& dialog, CDialog* owner) {
    WindowState& state = m_windows[&dialog];
    state.owner = owner != nullptr ? Window(*owner) : nullptr;
    const std::vector<uint16_t> words = BuildDialogTemplate(dialog.Template());
    m_creating = &dialog;
    HWND window =
        CreateDialogIndirectParamW(m_module, reinterpret_cast<const DLGTEMPLATE*>(words.data()),
                                   state.owner, DialogProc, reinterpret_cast<LPARAM>(this));
    m_creating = nullptr;
    if (window == nullptr) {
        m_windows.erase(&dialog);
        return false;
    }
    state.window = window;
    // The owner takes no input while this run lasts, as in any modal run of the system.
    state.disabledOwner = state.owner != nullptr && EnableWindow(state.owner, FALSE) == 0;
    return true;
}

void CWin32WindowHost::ShowAndDispatch(CDialog& dialog, bool focusFirstTabStop) {
    const WindowState& state = *Find(dialog);
    PlaceWindow(dialog, state.window, state.owner);
    ::ShowWindow(state.window, SW_SHOWNORMAL);
    if (focusFirstTabStop) {
        FocusFirstTabStop(dialog);
    }
    RunLoop(dialog);
}

void CWin32WindowHost::DestroyWindowOf(CDialog& dialog) {
    const WindowState* state = Find(dialog);
    if (state == nullptr) {
        return;
    }
    // Before the window goes, so that the system activates the owner and not another program.
    if (state->disabledOwner) {
        EnableWindow(state->owner, TRUE);
    }
    ::DestroyWindow(state->window);
    m_windows.erase(&dialog);
}

void CWin32WindowHost::RunLoop(CDialog& dialog) {
    while (!HasEnded(dialog)) {
        MSG message;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            // Asked to quit: this run ends, and the request stays for the runs outside it.
            if (got == 0) {
                PostQuitMessage(static_cast<int>(message.wParam));
            }
            EndModal(dialog, -1);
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

namespace {

// The work area of the monitor the window (or else its owner) is on.
RECT WorkAreaOf(HWND window) {
    RECT room{};
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info) != 0) {
        room = info.rcWork;
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &room, 0);
    }
    return room;
}

// Moves an owned window to the centre of its owner, whole on the owner's screen.
void CentreOnOwner(HWND window, HWND owner) {
    RECT mine{};
    GetWindowRect(window, &mine);
    const int width = mine.right - mine.left;
    const int height = mine.bottom - mine.top;
    const RECT room = WorkAreaOf(owner);
    RECT around{};
    GetWindowRect(owner, &around);
    int left = (around.left + around.right - width) / 2;
    int top = (around.top + around.bottom - height) / 2;
    left = std::clamp<int>(left, room.left, std::max<int>(room.left, room.right - width));
    top = std::clamp<int>(top, room.top, std::max<int>(room.top, room.bottom - height));
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The system centres a message box on the screen: while one opens, a hook of this thread
// moves it onto its owner before it is first shown.
thread_local HWND t_boxOwner = nullptr;
thread_local HHOOK t_boxHook = nullptr;

LRESULT CALLBACK CentreBoxHook(int code, WPARAM wParam, LPARAM lParam) {
    auto* activated = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE && t_boxOwner != nullptr &&
        GetWindow(activated, GW_OWNER) == t_boxOwner) {
        CentreOnOwner(activated, t_boxOwner);
        t_boxOwner = nullptr;  // once: the operator may move it later
    }
    return CallNextHookEx(t_boxHook, code, wParam, lParam);
}

}  // namespace

void CWin32WindowHost::PlaceWindow(const CDialog& dialog, HWND window, HWND owner) {
    if (owner != nullptr) {
        CentreOnOwner(window, owner);
        return;
    }
    // The template's position, in dialog units from the work area's corner.
    const RECT room = WorkAreaOf(window);
    RECT at{dialog.Template().x, dialog.Template().y, 0, 0};
    MapDialogRect(window, &at);
    SetWindowPos(window, nullptr, room.left + at.left, room.top + at.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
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

void CWin32WindowHost::WakeRun(CDialog& dialog) {
    (void)dialog;
    // The loop may be waiting for a message.
    PostMessageW(m_hostWindow, WM_NULL, 0, 0);
}

void CWin32WindowHost::CancelOpenBoxes() {
    std::vector<HWND> boxes;
    EnumThreadWindows(m_uiThread, CollectBox, reinterpret_cast<LPARAM>(&boxes));
    for (HWND box : boxes) {
        if (DialogOf(box) == nullptr) {
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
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
    if (message >= WM_APP && IsTrayCallback(*dialog, message)) {
        const int64_t result = dialog->OnMessage(message, wParam, lParam);
        SetWindowLongPtrW(window, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
        return TRUE;
    }
    return FALSE;
}

intptr_t CWin32WindowHost::OnHostMessage(HWND window, unsigned message, uintptr_t wParam,
                                         intptr_t lParam) {
    (void)window;
    (void)lParam;
    if (message == kWakeMessage) {
        OnWakeRequest();
        return 1;
    }
    if (message == WM_TIMER && wParam == kWakeTimer) {
        OnWakeTimer();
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
    const ControlTemplate& c = *dialog.Template().FindControl(controlId);
    if (c.kind == ControlKind::ComboBox && (c.styles & kStyleEditable) == 0) {
        // A fixed list shows only its items: the one of this text, or none.
        const LRESULT index = FindExactItem(control, WideFromUtf8(bytes));
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        if (index == CB_ERR) {
            Find(dialog)->texts.erase(controlId);
            return;
        }
    } else {
        SetWindowTextW(control, WideFromUtf8(bytes).c_str());
    }
    // As the control keeps it, which is what an unchanged field shows later.
    Find(dialog)->texts[controlId] = {bytes, WindowText(control)};
}

void CWin32WindowHost::FillList(CDialog& dialog, int controlId,
                                const std::vector<CByteString>& items) {
    HWND control = ControlWindow(dialog, controlId);
    if (control == nullptr) {
        return;
    }
    SendMessageW(control, CB_RESETCONTENT, 0, 0);
    for (const CByteString& item : items) {
        const std::wstring text = WideFromUtf8(item.Text());
        SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

void CWin32WindowHost::SetControlTip(CDialog& dialog, int controlId, const char* text) {
    HWND control = ControlWindow(dialog, controlId);
    WindowState* state = Find(dialog);
    if (control == nullptr || state == nullptr) {
        return;
    }
    if (state->tips == nullptr) {
        state->tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, state->window,
                                      nullptr, m_module, nullptr);
        if (state->tips == nullptr) {
            return;
        }
        // Long names on more than one line rather than past the screen's edge.
        SendMessageW(state->tips, TTM_SETMAXTIPWIDTH, 0, 600);
    }
    std::wstring wide = WideFromUtf8(text != nullptr ? text : "");
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = state->window;
    tool.uId = static_cast<UINT_PTR>(controlId);
    SendMessageW(state->tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (wide.empty()) {
        return;
    }
    GetWindowRect(control, &tool.rect);
    MapWindowPoints(nullptr, state->window, reinterpret_cast<POINT*>(&tool.rect), 2);
    tool.lpszText = wide.data();
    SendMessageW(state->tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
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
    const ControlTemplate& c = *dialog.Template().FindControl(controlId);
    if (c.kind == ControlKind::Edit) {
        SendMessageW(control, EM_SETSEL, 0, -1);
    } else if (c.kind == ControlKind::ComboBox && (c.styles & kStyleEditable) != 0) {
        SendMessageW(control, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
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
        case ShowCommand::Restore: {
            // Outermost first; the foreground goes to the last, which takes the input.
            HWND last = window;
            ::ShowWindow(window, SW_RESTORE);
            for (CDialog* inside : RunsInside(dialog)) {
                if (HWND nested = Window(*inside)) {
                    ::ShowWindow(nested, SW_RESTORE);
                    last = nested;
                }
            }
            ActivateWindow(last);
            break;
        }
    }
}

void CWin32WindowHost::FocusWindow(CDialog& dialog) {
    const std::vector<CDialog*> inside = RunsInside(dialog);
    ActivateWindow(Window(inside.empty() ? dialog : *inside.back()));
}

void CWin32WindowHost::ActivateWindow(HWND window) {
    if (window == nullptr) {
        return;
    }
    // A box open over the window takes the input before it.
    std::vector<HWND> boxes;
    EnumThreadWindows(m_uiThread, CollectBox, reinterpret_cast<LPARAM>(&boxes));
    for (HWND box : boxes) {
        if (DialogOf(box) == nullptr && GetWindow(box, GW_OWNER) == window) {
            SetForegroundWindow(box);
            return;
        }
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

int64_t CWin32WindowHost::SteadyMs() const {
    return static_cast<int64_t>(GetTickCount64());  // the clock the system's timers count in
}

void CWin32WindowHost::StartWakeTimer(int delayMs) {
    ::SetTimer(m_hostWindow, kWakeTimer, static_cast<UINT>(delayMs), nullptr);
}

void CWin32WindowHost::StopWakeTimer() {
    ::KillTimer(m_hostWindow, kWakeTimer);
}

void CWin32WindowHost::PostWakeRequest() {
    PostMessageW(m_hostWindow, kWakeMessage, 0, 0);
}

int CWin32WindowHost::RunBox(CDialog* owner, const char* text, const char* caption,
                             BoxButtons buttons) {
    HWND ownerWindow = owner != nullptr ? Window(*owner) : nullptr;
    // Without an owner the box still holds every window of the program until it is answered.
    UINT type = buttons == BoxButtons::OkCancel ? MB_OKCANCEL : MB_OK;
    type |= ownerWindow != nullptr ? MB_APPLMODAL : MB_TASKMODAL;
    const std::wstring body = WideFromUtf8(text);
    const std::wstring title = WideFromUtf8(caption != nullptr ? caption : ApplicationName());
    HWND outerOwner = std::exchange(t_boxOwner, ownerWindow);
    HHOOK outerHook = t_boxHook;
    t_boxHook = ownerWindow != nullptr
                    ? SetWindowsHookExW(WH_CBT, CentreBoxHook, nullptr, GetCurrentThreadId())
                    : nullptr;
    const int answer = MessageBoxW(ownerWindow, body.c_str(), title.c_str(), type);
    if (t_boxHook != nullptr) {
        UnhookWindowsHookEx(t_boxHook);
    }
    t_boxHook = outerHook;
    t_boxOwner = outerOwner;
    return buttons == BoxButtons::OkCancel && answer == IDCANCEL ? IDCANCEL : IDOK;
}

bool CWin32WindowHost::ShellNotify(TrayAction action, const TrayIconRecord& record, HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = NOTIFYICONDATAW_V2_SIZE;  // the tip of 128 characters
    data.hWnd = window;
    data.uID = record.id;
    data.uFlags = record.flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
    data.uCallbackMessage = record.callbackMessage;
    if ((record.flags & kTrayFlagIcon) != 0 && record.icon != nullptr) {
        data.hIcon = IconFor(record.icon->id, GetSystemMetrics(SM_CXSMICON));
    }
    const size_t tipLength = strnlen(record.tip, kTrayTipSize - 1);
    const std::wstring tip = WideFromUtf8(std::string_view(record.tip, tipLength));
    lstrcpynW(data.szTip, tip.c_str(), static_cast<int>(std::size(data.szTip)));
    const DWORD command = action == TrayAction::Add      ? NIM_ADD
                          : action == TrayAction::Modify ? NIM_MODIFY
                                                         : NIM_DELETE;
    return Shell_NotifyIconW(command, &data) != 0;
}

bool CWin32WindowHost::ShowTrayIcon(TrayAction action, const TrayIconRecord& record) {
    HWND window = Window(*record.window);
    if (ShellNotify(action, record, window)) {
        return true;
    }
    // A shell that lost the icon (restarted unnoticed, or not up when it was added) takes it
    // back as a new one.
    return action == TrayAction::Modify && ShellNotify(TrayAction::Add, record, window);
}

void CWin32WindowHost::ReAddTrayIcons(const CDialog& dialog) {
    HWND window = Window(dialog);
    for (const TrayIconRecord& record : TrayIconsOf(dialog)) {
        ShellNotify(TrayAction::Add, record, window);
    }
}

bool CWin32WindowHost::TrayAvailable() {
    return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}
