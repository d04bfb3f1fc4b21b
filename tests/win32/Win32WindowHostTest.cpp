// The Win32 window host on a real desktop (Wine on a virtual X server in the test run): both
// windows built from their templates at the system's own dialog units, keyboard input through
// the dialog manager, timers and notices from other threads, boxes with only the buttons
// asked for, nested runs, texts that read back as the bytes set, tray callbacks.
#include "platform/Win32WindowHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialog.h"
#include "platform/Win32DialogTemplate.h"
#include "system/WideText.h"
#include "ui/DialogTemplates.h"
#include "ui/Icons.h"
#include "ui/SettingsDlg.h"

// After the program's headers: <windows.h> makes IDOK, IDCANCEL and MessageBox macros.
#include <windows.h>
// <commctrl.h> needs <windows.h> before it.
#include <commctrl.h>
#undef MessageBox

namespace {

// A dialog of a template that records what reaches its handlers.
class CProbeDialog : public CDialog {
public:
    CProbeDialog(IWindowHost& host, const DialogTemplate& t, CDialog* parent = nullptr)
        : CDialog(host, t, parent) {}

    // The id is recorded before the run ends, so the command that closes the dialog is in the list
    // too. IDOK and IDCANCEL end the run with themselves as its result; other ids leave it open.
    void OnCommand(int id) override {
        commands.push_back(id);
        if (id == IDOK || id == IDCANCEL) {
            EndDialog(id);
        }
    }
    // The id and the thread are noted before the hook runs, so a hook that ends the dialog still
    // leaves its tick on record.
    void OnTimer(int id) override {
        timers.push_back(id);
        timerThreads.push_back(GetCurrentThreadId());
        if (onTimer) {
            onTimer(id);
        }
    }
    // Notices keep the code and the thread in step, as the timers do: entry i of one list belongs
    // to entry i of the other.
    void OnNotice(int code) override {
        notices.push_back(code);
        noticeThreads.push_back(GetCurrentThreadId());
    }
    // Keeps the message number and both parameters untouched, so that a test can compare them with
    // what was sent to the window.
    int64_t OnMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
        messages.push_back({message, wParam, lParam});
        return 0;
    }
    void OnDestroy() override { ++destroyed; }

    struct Message {
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    };
    // Empty unless a test sets it, hence the check before the call: calling an empty std::function
    // throws.
    std::function<void(int)> onTimer;
    std::vector<int> commands, timers, notices;
    std::vector<DWORD> timerThreads, noticeThreads;
    std::vector<Message> messages;
    // A count and not a flag, so that a second OnDestroy for the same run shows up as 2.
    int destroyed = 0;
};

using Step = std::function<void()>;

// Steps run one per tick of a thread timer of the test's own (not the host's), so each step
// sees what the messages that the step before it posted have done. Runs inside nested loops
// too: a step that opens a box or a nested window goes on in the steps after it.
class CScript {
public:
    // A thread timer's callback gets no pointer of the caller's, so OnTick finds its script here.
    // There is room for one script at a time: a second would take the first one's place, and its
    // end would leave null.
    static CScript*& Current() {
        static CScript* s_current = nullptr;
        return s_current;
    }

    // With no window given, SetTimer picks the timer's id itself, and the destructor needs that id
    // to stop it. The interval asked for is 15 ms, but ticks come only while some message loop of
    // this thread dispatches them.
    CScript(std::vector<Step> steps) : m_steps(std::move(steps)) {
        Current() = this;
        m_timer = ::SetTimer(nullptr, 0, 15, &CScript::OnTick);
    }
    ~CScript() {
        ::KillTimer(nullptr, m_timer);
        // Cleared after the timer is stopped: a tick already in the queue may still be dispatched
        // later and must not find a script that is gone.
        Current() = nullptr;
    }
    // True as soon as the last step has started, not when it has returned, because OnTick counts a
    // step before it runs it.
    bool Finished() const { return m_next >= m_steps.size(); }

private:
    // Runs one step per tick. A step that blocks in a box or a nested dialog stays on the stack,
    // while that loop's own ticks enter here again and run the steps after it.
    static void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
        CScript* script = Current();
        // Ticks go on after the last step until the script is destroyed, and one may be left over
        // after that; both end here.
        if (script == nullptr || script->Finished()) {
            return;
        }
        // Suppose step 1 opens a box. m_next is 2 before the step starts, so the first tick inside
        // the box runs step 2. Counted afterwards, that tick would run step 1 again and open a
        // second box.
        const size_t index = script->m_next++;  // a step may nest a loop that ticks again
        script->m_steps[index]();
    }

    // Left unchanged after construction, so the step that is running stays valid while nested
    // ticks read the same vector.
    std::vector<Step> m_steps;
    size_t m_next = 0;
    UINT_PTR m_timer = 0;
};

// Holds at most 255 characters and the terminator; a longer text comes back cut short, which a
// comparison would show as a difference.
std::wstring TextOf(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// A message box of this thread that is open, or null.
HWND OpenBox(CWin32WindowHost& host) {
    // The enumeration takes a plain function, so its lambda can capture nothing; the host and the
    // result travel through the LPARAM.
    struct Search {
        CWin32WindowHost* host;
        HWND found;
    } search{&host, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            // #32770 is the system's class for dialog boxes, so the class alone does not tell a
            // message box from other dialogs. A window for which the host knows a dialog is left
            // out, and so is a box that is not visible yet.
            if (ClassOf(window) == L"#32770" && IsWindowVisible(window) &&
                s->host->DialogOf(window) == nullptr) {
                s->found = window;
                // FALSE stops the enumeration, so the first match is the one returned.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What a box showed, copied while it was open: the tests compare it after the run, when the box's
// windows no longer exist.
struct BoxSeen {
    std::wstring caption;
    std::wstring text;
    std::vector<int> buttons;  // by command: their texts are in the system's language
    bool icon = false;
    HWND owner = nullptr;
};

// Walks the direct children of the box and sorts them by window class. It only reads, so the
// caller still has to answer the box.
BoxSeen Inspect(HWND box) {
    BoxSeen seen;
    seen.caption = TextOf(box);
    seen.owner = GetWindow(box, GW_OWNER);
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        // A hidden button is one the operator cannot press, so it does not count as a button of
        // the box.
        if (ClassOf(child) == L"Button" && IsWindowVisible(child)) {
            seen.buttons.push_back(GetDlgCtrlID(child));
        } else if (ClassOf(child) == L"Static") {
            // The type is a number in the low bits of the style and not a flag, so it is masked
            // out first and then compared whole.
            if ((style & SS_TYPEMASK) == SS_ICON) {
                // An icon counts only if its control is visible and really holds a picture; an
                // empty or hidden icon control is no icon to the operator.
                seen.icon = seen.icon ||
                            (IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0) != 0);
            } else if (!TextOf(child).empty()) {
                // Labels without text are passed over. Were there several with text, the last one
                // would stay.
                seen.text = TextOf(child);
            }
        }
    }
    return seen;
}

// The id of the dialog's control that has the focus: an editable combo box gives it to the
// field inside it.
int FocusedControlId(HWND dialogWindow) {
    HWND focus = GetFocus();
    // Climbs from the focus until the parent is the dialog. With the focus in the field inside
    // combo box 200, the field's parent is the combo box, so one step up gives 200. A focus
    // outside the dialog runs up to null.
    while (focus != nullptr && GetParent(focus) != dialogWindow) {
        focus = GetParent(focus);
    }
    // The cast keeps the low 16 bits with their sign, so an id of -1 that reads as 65535 is -1
    // again. 0 stands for no control of this dialog.
    return focus != nullptr ? static_cast<int16_t>(GetDlgCtrlID(focus)) : 0;
}

// The click is sent, not posted: Press returns only when the button's command has been handled. If
// that command opens a box, the step blocks here and the following steps run from the box's loop.
void Press(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

// A key as the keyboard would send it to the window with the focus.
void PostKey(UINT key) {
    // Read at the time of the call, so the key goes to whichever window has the focus when the
    // step runs.
    HWND focus = GetFocus();
    // Posted, so the key passes through the message loop, where Tab, Enter and Esc get their
    // meaning in a dialog. Sent straight to the control it would miss that. The effect is there
    // for the next step, not for this one. The 1 is the repeat count.
    PostMessageW(focus, WM_KEYDOWN, key, 1);
    // Bits 30 and 31 mark a key that was down before and is now going up; the low word is again a
    // repeat count of 1.
    PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
}

// GoogleTest builds a new fixture for each test, so no window, timer or tray icon of one test's
// host is carried over into the next one's.
class Win32WindowHostTest : public ::testing::Test {
protected:
    // Runs the dialog with the steps; a run left open is ended by a generous guard.
    int RunScripted(CDialog& dialog, std::vector<Step> steps) {
        bool timedOut = false;
        // The timer starts here, but no step can run before RunModal has a loop that dispatches
        // its ticks, so the guard's pointers below are in place in time.
        CScript script(std::move(steps));
        s_guardHost = &m_host;
        s_guardDialog = &dialog;
        s_guardFired = &timedOut;
        // 30 s is longer than the 20 s that WhenBoxOpens waits, so a box that does not come is
        // reported as such before the guard steps in.
        const UINT_PTR guard = ::SetTimer(nullptr, 0, 30000, &Win32WindowHostTest::OnGuard);
        const int result = m_host.RunModal(dialog);
        ::KillTimer(nullptr, guard);
        EXPECT_FALSE(timedOut) << "the run was left open";
        // Catches a run that ended too early: steps left over mean that something closed the
        // dialog before the script did.
        EXPECT_TRUE(script.Finished());
        return result;
    }

    static void CALLBACK OnGuard(HWND, UINT, UINT_PTR, DWORD) {
        *s_guardFired = true;
        // Nested runs go first: the outer RunModal cannot return while a box or an inner dialog
        // still runs on top of it. -99 is no command id the tests use, so it cannot pass for an
        // answer.
        s_guardHost->CancelNestedRuns();
        s_guardHost->EndModal(*s_guardDialog, -99);
    }

    // A step that waits (dispatching) until a box is open, then acts on it. The first box of
    // a fresh prefix may take seconds on a loaded machine.
    Step WhenBoxOpens(std::function<void(HWND)> act) {
        // The step holds its own copy of act, but what act captured by reference must live until
        // the run is over; the tests use locals declared before RunScripted.
        return [this, act] {
            const ULONGLONG deadline = GetTickCount64() + 20000;
            while (GetTickCount64() < deadline) {
                // Looked for before the first wait, so a box that is already open is handled at
                // once.
                if (HWND box = OpenBox(m_host)) {
                    act(box);
                    return;
                }
                MSG message;
                // This step runs inside a timer callback, so the loop that called it stands still
                // until it returns. Dispatching here lets the box's own messages through in the
                // meantime.
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
                Sleep(10);
            }
            // Records the failure without leaving the test, so the later steps still run and can
            // close the dialog.
            ADD_FAILURE() << "no box opened";
        };
    }

    HWND Window(const CDialog& dialog) { return m_host.Window(dialog); }

    // Static for the same reason as the script's pointer: the guard's callback gets no argument of
    // the test's. They are valid only while RunScripted is on the stack, as one of them points at
    // its local.
    static inline CWin32WindowHost* s_guardHost = nullptr;
    static inline CDialog* s_guardDialog = nullptr;
    static inline bool* s_guardFired = nullptr;
    // This name is what the tests expect as the default caption of boxes and in front of text on
    // standard error.
    CWin32WindowHost m_host{"corvinetta"};
};

// One case of the parameterised test. The name becomes part of the test's name, so it must be made
// of letters, digits and underscores.
struct TemplateRow {
    const char* name;
    const DialogTemplate* dialogTemplate;
};

class WindowsFromTemplates : public Win32WindowHostTest,
                             public ::testing::WithParamInterface<TemplateRow> {};

// The class, the kind bits and the extended style a control of this kind must have.
void ExpectKind(HWND control, const ControlTemplate& c) {
    // The styles are read from the finished window, so this checks what the system made of the
    // template and not the bytes it was given.
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(control, GWL_EXSTYLE);
    switch (c.kind) {
        case ControlKind::PushButton:
            EXPECT_EQ(ClassOf(control), L"Button");
            // No default button: a push button is one only while it has the focus.
            EXPECT_EQ(style & BS_TYPEMASK,
                      GetFocus() == control ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            // Both sides are turned into bool, so the check works in both directions: a style
            // missing from the window fails, and so does one the template did not ask for.
            EXPECT_EQ((style & BS_MULTILINE) != 0, (c.styles & kStyleMultiLine) != 0);
            break;
        case ControlKind::Edit:
            EXPECT_EQ(ClassOf(control), L"Edit");
            EXPECT_EQ((style & ES_NUMBER) != 0, (c.styles & kStyleDigitsOnly) != 0);
            EXPECT_EQ((style & ES_AUTOHSCROLL) != 0, (c.styles & kStyleAutoHScroll) != 0);
            EXPECT_EQ((exStyle & WS_EX_STATICEDGE) != 0, (c.styles & kStyleStaticEdge) != 0);
            break;
        case ControlKind::StaticText:
            EXPECT_EQ(ClassOf(control), L"Static");
            EXPECT_EQ(style & SS_TYPEMASK, SS_LEFT);
            break;
        case ControlKind::GroupBox:
            EXPECT_EQ(ClassOf(control), L"Button");
            EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
            // BS_CENTER is the left and right bits together, so a test for non-zero would also
            // accept a caption aligned to one side. The whole mask is compared.
            EXPECT_EQ((style & BS_CENTER) == BS_CENTER, (c.styles & kStyleCentred) != 0);
            break;
        case ControlKind::CheckBox:
            EXPECT_EQ(ClassOf(control), L"Button");
            EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
            // With this style the caption stands left of the box and the square at its right.
            EXPECT_NE(style & BS_LEFTTEXT, 0);
            break;
        case ControlKind::ComboBox:
            EXPECT_EQ(ClassOf(control), L"ComboBox");
            // The drop-down kind is a number in the two lowest bits: 2 is the editable one, 3 the
            // fixed list. They share a bit, so the value is compared and not a flag.
            EXPECT_EQ(style & 3,
                      (c.styles & kStyleEditable) != 0 ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
            EXPECT_EQ((style & CBS_AUTOHSCROLL) != 0, (c.styles & kStyleAutoHScroll) != 0);
            break;
    }
    // These three hold for all kinds, so they stand after the switch. Tab stops and groups decide
    // where the keyboard goes, and the disabled state takes a control out of that round.
    EXPECT_EQ((style & WS_TABSTOP) != 0, (c.styles & kStyleTabStop) != 0);
    EXPECT_EQ((style & WS_GROUP) != 0, (c.styles & kStyleGroup) != 0);
    EXPECT_EQ(IsWindowEnabled(control) == 0, (c.styles & kStyleDisabled) != 0);
}

TEST_P(WindowsFromTemplates, EveryControlStandsWhereTheTemplateSaysInTheSystemsDialogUnits) {
    const DialogTemplate& t = *GetParam().dialogTemplate;
    CProbeDialog dialog(m_host, t);
    RunScripted(dialog, {[&] {
                    HWND window = Window(dialog);
                    // A failed ASSERT returns from this step only and skips the EndDialog at its
                    // end; the run is then closed by the guard.
                    ASSERT_NE(window, nullptr);
                    EXPECT_TRUE(IsWindowVisible(window));
                    EXPECT_EQ(TextOf(window), WideFromUtf8(t.caption));
                    // The template's size is that of the client area, so it is compared with
                    // GetClientRect; the caption and the frame come on top. MapDialogRect converts
                    // the units to pixels in place.
                    RECT size{0, 0, t.width, t.height};
                    MapDialogRect(window, &size);
                    RECT client{};
                    GetClientRect(window, &client);
                    EXPECT_EQ(client.right, size.right);
                    EXPECT_EQ(client.bottom, size.bottom);

                    // The dialog font is the template's, so the units are those of that font.
                    LOGFONTW font{};
                    // The font belongs to the dialog, so it is only looked at and not deleted.
                    // GetObject gives the face name asked for, even where the system draws with a
                    // substitute.
                    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)),
                               sizeof font, &font);
                    EXPECT_EQ(std::wstring(font.lfFaceName), L"MS Sans Serif");

                    // Four horizontal units make one base width and eight vertical ones one base
                    // height, so mapping 4 and 8 yields the base itself. With a base of 6 by 13
                    // pixels, left becomes 6 and top 13.
                    RECT base{4, 8, 0, 0};  // the dialog's base units
                    MapDialogRect(window, &base);

                    // The children in creation order are the template's controls in its order.
                    HWND child = GetWindow(window, GW_CHILD);
                    for (size_t i = 0; i < t.controlCount; ++i) {
                        const ControlTemplate& c = t.controls[i];
                        SCOPED_TRACE(testing::Message() << "control " << i << " id " << c.id);
                        ASSERT_NE(child, nullptr);
                        EXPECT_EQ(static_cast<int16_t>(GetDlgCtrlID(child)), c.id);
                        // As the dialog manager places a control: position and size
                        // each rounded from the dialog's base units.
                        const int left = MulDiv(c.x, base.left, 4);
                        const int top = MulDiv(c.y, base.top, 8);
                        // The width is rounded by itself and then added. With a base width of 6, x
                        // = 7 and width 7 give 11 + 11 = 22, whereas rounding the right edge, 14
                        // units, would give 21.
                        const RECT expected{left, top, left + MulDiv(c.width, base.left, 4),
                                            top + MulDiv(c.height, base.top, 8)};
                        RECT actual{};
                        GetWindowRect(child, &actual);
                        // Brings the screen rectangle into the dialog's client coordinates, the
                        // system the template counts in. The 2 is for the two corners of the RECT.
                        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&actual), 2);
                        EXPECT_EQ(actual.left, expected.left);
                        EXPECT_EQ(actual.top, expected.top);
                        EXPECT_EQ(actual.right, expected.right);
                        if (c.kind == ControlKind::ComboBox) {
                            // The closed field is as high as the system makes it for the
                            // font, within the template's height; the list drops below it.
                            EXPECT_LE(actual.bottom, expected.bottom);
                            EXPECT_GT(actual.bottom, expected.top + base.top);
                            RECT dropped{};
                            SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0,
                                         reinterpret_cast<LPARAM>(&dropped));
                            // Whole lines of the list, at least seven of them, within the
                            // template's height.
                            const int droppedHeight = dropped.bottom - dropped.top;
                            // The limit comes from TemplateHeight and not from c.height, which
                            // bounds only the closed field above.
                            EXPECT_LE(droppedHeight, MulDiv(TemplateHeight(c), base.top, 8));
                            // The dropped rectangle includes the closed field, so its height is
                            // taken off first. With a base height of 13 the list itself must then
                            // have at least 91 pixels.
                            EXPECT_GE(droppedHeight - (actual.bottom - actual.top), 7 * base.top);
                        } else {
                            EXPECT_EQ(actual.bottom, expected.bottom);
                        }
                        EXPECT_EQ(TextOf(child), WideFromUtf8(c.caption));
                        ExpectKind(child, c);
                        child = GetWindow(child, GW_HWNDNEXT);
                    }
                    // The template's controls are used up, so nothing may follow: an extra child
                    // window fails here, a missing one at the ASSERT in the loop.
                    EXPECT_EQ(child, nullptr);
                    dialog.EndDialog(IDCANCEL);
                }});
}

INSTANTIATE_TEST_SUITE_P(BothWindows, WindowsFromTemplates,
                         ::testing::Values(TemplateRow{"MainWindow", &kCaptureDialogTemplate},
                                           TemplateRow{"SettingsWindow", &kSettingsDialogTemplate}),
                         [](const ::testing::TestParamInfo<TemplateRow>& row) {
                             return std::string(row.param.name);
                         });

// The expected order is written out by hand and not derived from the template, so a control moved
// or disabled there fails the test until this list is changed too.
struct TabRow {
    const char* name;
    const DialogTemplate* dialogTemplate;
    std::vector<int> order;  // the enabled tab stops, first to last
};

class TabOrder : public Win32WindowHostTest, public ::testing::WithParamInterface<TabRow> {};

TEST_P(TabOrder, TheFocusStartsOnTheFirstTabStopAndTabWalksTheTemplateOrderRound) {
    const TabRow& row = GetParam();
    CProbeDialog dialog(m_host, *row.dialogTemplate);
    std::vector<int> seen;
    std::vector<Step> steps;
    // One step more than there are stops: four stops give five readings, and the fifth shows that
    // Tab leads from the last one back to the first.
    for (size_t i = 0; i <= row.order.size(); ++i) {
        steps.push_back([&] {
            // The focus is read before the key is posted, so the first reading is where the dialog
            // put it on opening, and each later one is the work of the Tab before.
            seen.push_back(FocusedControlId(Window(dialog)));
            PostKey(VK_TAB);
        });
    }
    // Ends the run after the last reading; the Tab posted just before it has no further effect on
    // the result.
    steps.push_back([&] { dialog.EndDialog(IDCANCEL); });
    RunScripted(dialog, steps);
    std::vector<int> expected = row.order;
    expected.push_back(row.order.front());  // round to the first again
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(dialog.commands.empty()) << "Tab is no command";
}

INSTANTIATE_TEST_SUITE_P(BothWindows, TabOrder,
                         ::testing::Values(TabRow{"MainWindow",
                                                  &kCaptureDialogTemplate,
                                                  {IDC_CLOCK, IDC_EXIT, IDC_SETTINGS, IDCANCEL}},
                                           TabRow{"SettingsWindow",
                                                  &kSettingsDialogTemplate,
                                                  {IDOK, IDCANCEL, IDC_STREAM_SIZE, IDC_COM_BITS,
                                                   IDC_COM_PARITY, IDC_COM_STOP, IDC_COM_FLOW,
                                                   IDC_COM_PORT, IDC_COM_SPEED, IDC_AUTO_RESTORE}}),
                         [](const ::testing::TestParamInfo<TabRow>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(Win32WindowHostTest, SpaceClicksTheFocusedButtonEscAndTheCloseCommandCancel) {
    // IDCANCEL would end the probe's run: it is counted here and the run ends at the end.
    struct CKeepOpen : CProbeDialog {
        using CProbeDialog::CProbeDialog;
        // Only records. With the probe's own handler the first IDCANCEL would close the window and
        // the later keys would find no focus to go to.
        void OnCommand(int id) override { commands.push_back(id); }
    } window(m_host, kCaptureDialogTemplate);
    RunScripted(window, {
                            [&] { PostKey(VK_SPACE); },  // on the connect button
                            [&] { PostKey(VK_ESCAPE); },
                            [&] { SendMessageW(Window(window), WM_SYSCOMMAND, SC_CLOSE, 0); },
                            [&] { PostKey(VK_RETURN); },  // a button has the focus
                            [&] { window.EndDialog(0); },
                        });
    // In the order of the steps: Space presses the focused connect button, Esc and the close
    // command each give IDCANCEL, and Enter presses the focused button again instead of giving
    // IDOK.
    EXPECT_EQ(window.commands, (std::vector<int>{IDC_CLOCK, IDCANCEL, IDCANCEL, IDC_CLOCK}));
}

TEST_F(Win32WindowHostTest, EnterWithTheFocusInAFieldIsOkAndSpaceTogglesTheCheckBox) {
    CProbeDialog dialog(m_host, kSettingsDialogTemplate);
    // -1 is no check state, so a step that did not run cannot pass for an unchecked box.
    int checkAfterSpace = -1;
    const int result = RunScripted(
        dialog, {[&] { m_host.FocusControl(dialog, IDC_AUTO_RESTORE); }, [&] { PostKey(VK_SPACE); },
                 [&] {
                     // Read one step after the key was posted, when the box has handled it. The
                     // focus then moves to a field, because Enter on a button would press that
                     // button.
                     checkAfterSpace = m_host.CheckState(dialog, IDC_AUTO_RESTORE);
                     m_host.FocusControl(dialog, IDC_COM_PORT);
                 },
                 [&] { PostKey(VK_RETURN); }});
    EXPECT_EQ(checkAfterSpace, 1);
    EXPECT_EQ(result, IDOK);
    // The toggle is a command of its own and comes first; Enter in the field then gives IDOK,
    // which ends the run.
    EXPECT_EQ(dialog.commands, (std::vector<int>{IDC_AUTO_RESTORE, IDOK}));
    EXPECT_EQ(dialog.destroyed, 1);
}

TEST_F(Win32WindowHostTest, FieldsReadBackTheBytesSetUntilTheOperatorChangesThem) {
    CProbeDialog dialog(m_host, kSettingsDialogTemplate);
    // Windows-1251 bytes from an old settings file are no UTF-8: shown by the one rule for
    // such bytes (one U+FFFD each, never another code page), and read back as they were set.
    const char kForeign[] = "COM\xC1\xD0:";
    std::string unchanged, edited, russian;
    std::wstring shown;
    int checked = -1;
    RunScripted(dialog, {[&] {
                    m_host.SetControlText(dialog, IDC_COM_PORT, kForeign);
                    // The speed field takes only digits from the keyboard, but that limit does not
                    // apply to text set by the program, so the minus sign stays.
                    m_host.SetControlText(dialog, IDC_COM_SPEED, "-5");
                    m_host.SetCheckState(dialog, IDC_AUTO_RESTORE, 1);
                    unchanged = m_host.ControlText(dialog, IDC_COM_PORT).Text();
                    // Read from the window itself and not through the host: this is what the
                    // operator sees, while ControlText gives back the bytes behind it.
                    shown = TextOf(GetDlgItem(Window(dialog), IDC_COM_PORT));
                    checked = m_host.CheckState(dialog, IDC_AUTO_RESTORE);
                    // The operator types over it.
                    SetWindowTextW(GetDlgItem(Window(dialog), IDC_COM_PORT), L"порт 7");
                    // The window's text is no longer the one the host put there, so the kept bytes
                    // must not be returned any more; the answer is the new text as UTF-8.
                    edited = m_host.ControlText(dialog, IDC_COM_PORT).Text();
                    russian = m_host.ControlText(dialog, IDC_COM_SPEED).Text();
                    dialog.EndDialog(IDCANCEL);
                }});
    EXPECT_EQ(unchanged, kForeign);
    // The two bytes C1 and D0 become one replacement character each, and the ASCII around them
    // stays.
    EXPECT_EQ(shown, L"COM\xFFFD\xFFFD:");
    EXPECT_EQ(edited, "порт 7");
    EXPECT_EQ(russian, "-5");  // a negative number set by the program shows its sign
    EXPECT_EQ(checked, 1);
}

// A drop-down that takes any text, and one with a fixed list.
const ControlTemplate kComboControls[] = {
    {IDOK, ControlKind::PushButton, "OK", 10, 10, 50, 14, kStyleTabStop},
    {200, ControlKind::ComboBox, "", 70, 10, 63, 14,
     kStyleTabStop | kStyleAutoHScroll | kStyleEditable},
    {201, ControlKind::ComboBox, "", 70, 30, 40, 14, kStyleTabStop},
    {100, ControlKind::Edit, "", 70, 50, 60, 14, kStyleTabStop},
};
// The count is taken from the array, so a control added there is part of the dialog without a
// change here. OK comes first and is the first tab stop.
const DialogTemplate kComboDialog = {701,
                                     "Списки",
                                     0,
                                     0,
                                     150,
                                     80,
                                     kDialogPopup | kDialogCaption,
                                     0,
                                     "MS Sans Serif",
                                     8,
                                     kComboControls,
                                     std::size(kComboControls)};

// CB_GETLBTEXT copies without a limit, so the items must fit into 255 characters. A combo box that
// reports an error answers -1, and the loop then yields an empty list.
std::vector<std::wstring> ItemsOf(HWND combo) {
    std::vector<std::wstring> items;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    return items;
}

TEST_F(Win32WindowHostTest, AnEditableDropDownOffersItsListAndTakesTypedTextAsItStands) {
    CProbeDialog dialog(m_host, kComboDialog);
    std::vector<std::wstring> items;
    std::string kept, typed, picked, foreign, selected;
    RunScripted(dialog, {[&] {
                             HWND combo = GetDlgItem(Window(dialog), 200);
                             // Windows-1251 bytes read back as they were set, also after a new
                             // list.
                             m_host.SetControlText(dialog, 200, "COM\xC1:");
                             // Filled twice: the second list must replace the first and not add to
                             // it, and the text in the field must outlast both.
                             m_host.SetControlItems(dialog, 200, {"COM3", "COM1"});
                             m_host.SetControlItems(dialog, 200, {"COM3", "COM1", "COM10"});
                             items = ItemsOf(combo);
                             kept = m_host.ControlText(dialog, 200).Text();
                             // The start of an item, typed: taken as it stands.
                             SetWindowTextW(combo, L"");
                             // The characters go to the field inside the combo box, its child
                             // window. COM1 is also the beginning of COM10, so a field that
                             // completed what is typed would end up with the longer name.
                             for (wchar_t c : std::wstring(L"COM1")) {
                                 SendMessageW(GetWindow(combo, GW_CHILD), WM_CHAR, c, 1);
                             }
                             typed = m_host.ControlText(dialog, 200).Text();
                             // Picks the third item, COM10. The message sends no notification to
                             // the dialog, so the host has to read the combo box as it stands now.
                             SendMessageW(combo, CB_SETCURSEL, 2, 0);
                             picked = m_host.ControlText(dialog, 200).Text();
                             m_host.SetControlText(dialog, 200, "порт 7");
                             foreign = m_host.ControlText(dialog, 200).Text();
                             m_host.FocusControl(dialog, 200);
                             // The low word is the start of the selection and the high word its
                             // end. The text has six characters, so the whole of it is 0 to 6.
                             selected = std::to_string(SendMessageW(combo, CB_GETEDITSEL, 0, 0));
                         },
                         [&] { PostKey(VK_RETURN); }});  // Enter in the field is the OK command
    EXPECT_EQ(items, (std::vector<std::wstring>{L"COM3", L"COM1", L"COM10"})) << "not sorted";
    EXPECT_EQ(kept, "COM\xC1:");
    EXPECT_EQ(typed, "COM1");
    EXPECT_EQ(picked, "COM10");
    EXPECT_EQ(foreign, "порт 7");
    EXPECT_EQ(selected, std::to_string(MAKELONG(0, 6))) << "the whole text selected";
    EXPECT_EQ(dialog.commands, std::vector<int>{IDOK});
}

TEST_F(Win32WindowHostTest, AFixedListShowsOnlyItsItemsAndTheListFillsOnlyDropDowns) {
    CProbeDialog dialog(m_host, kComboDialog);
    std::vector<std::string> shown;
    std::string edit;
    RunScripted(dialog, {[&] {
                    // Notes what the list shows at this moment; the eight readings are compared in
                    // one go after the run.
                    auto text = [&] { shown.push_back(m_host.ControlText(dialog, 201).Text()); };
                    // Holds even and Even on purpose, so that a search that ignores case would
                    // take the wrong one.
                    m_host.SetControlItems(dialog, 201, {"none", "odd", "even", "Even"});
                    text();  // nothing chosen yet
                    // Even finds the item spelt exactly so; EVEN matches none and empties the
                    // choice; odd is found; space is not in the list and empties it again.
                    for (const char* set : {"Even", "EVEN", "odd", "space"}) {
                        m_host.SetControlText(dialog, 201, set);
                        text();
                    }
                    m_host.SetControlText(dialog, 201, "odd");
                    m_host.SetControlItems(dialog, 201, {"mark", "odd"});
                    text();  // still there
                    // The choice is kept by text and not by position: odd stood at index 1 and is
                    // gone, and although space now stands at index 1 it is not chosen.
                    m_host.SetControlItems(dialog, 201, {"mark", "space"});
                    text();  // gone
                    SendMessageW(GetDlgItem(Window(dialog), 201), CB_SETCURSEL, 1, 0);
                    text();
                    m_host.SetControlText(dialog, 100, "7");
                    // Field 100 is a plain edit field. Giving it a list does nothing, and its text
                    // stays 7.
                    m_host.SetControlItems(dialog, 100, {"x"});
                    edit = m_host.ControlText(dialog, 100).Text();
                    dialog.EndDialog(IDCANCEL);
                }});
    EXPECT_EQ(shown, (std::vector<std::string>{"", "Even", "", "odd", "", "odd", "", "space"}));
    EXPECT_EQ(edit, "7");
}

TEST_F(Win32WindowHostTest, DigitsOnlyFieldsTakeNoOtherCharacterFromTheKeyboard) {
    CProbeDialog dialog(m_host, kSettingsDialogTemplate);
    std::string typed;
    RunScripted(dialog, {[&] {
                    // Emptied first, so that only the characters typed below are in the field at
                    // the end.
                    m_host.SetControlText(dialog, IDC_COM_SPEED, "");
                    HWND field = GetDlgItem(Window(dialog), IDC_COM_SPEED);
                    // Digits and other characters alternate: the letter and the minus sign are
                    // refused, the 1 before and the 2 after them stay, which leaves 12.
                    for (wchar_t c : std::wstring(L"1a-2")) {
                        SendMessageW(field, WM_CHAR, c, 1);
                    }
                    typed = m_host.ControlText(dialog, IDC_COM_SPEED).Text();
                    dialog.EndDialog(IDCANCEL);
                }});
    EXPECT_EQ(typed, "12");
}

TEST_F(Win32WindowHostTest, ABadNumberShowsTheSystemsMessageOnceAndKeepsTheWindowOpen) {
    CSettingsDlg settings(m_host, nullptr);
    // The members are set before the run, because the window is filled from them as it opens.
    settings.m_comPort = "COM3:";
    settings.m_comSpeed = 9600;
    BoxSeen box;
    int focusAfter = 0;
    bool stillOpen = false;
    const int result = RunScripted(
        settings,
        {[&] { SetWindowTextW(GetDlgItem(Window(settings), IDC_COM_SPEED), L""); },
         [&] { Press(GetDlgItem(Window(settings), IDOK)); },  // blocks in the box until below
         WhenBoxOpens([&](HWND open) {
             // Looked at before it is answered. The answer is posted, so the box closes from its
             // own loop once this step has returned.
             box = Inspect(open);
             PostMessageW(open, WM_COMMAND, IDOK, 0);
         }),
         [&] {
             // Without a window manager the X server may take the focus away as the box
             // goes; the window then gets the focus it kept when it is active again, as
             // after the operator's click.
             if (GetActiveWindow() != Window(settings)) {
                 SetActiveWindow(Window(settings));
             }
         },
         [&] {
             // Read a step after the box has gone. The focus belongs on the field with the bad
             // number, so that the operator can correct it straight away.
             focusAfter = static_cast<int16_t>(GetDlgCtrlID(GetFocus()));
             stillOpen = IsWindowVisible(Window(settings)) != 0;
             // Cancel leaves without reading the fields, as the speed is still empty and OK would
             // only open the box again.
             Press(GetDlgItem(Window(settings), IDCANCEL));
         }});
    EXPECT_EQ(box.text, L"Please enter an integer.");
    EXPECT_EQ(box.caption, L"corvinetta");
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    EXPECT_FALSE(box.icon);
    EXPECT_EQ(focusAfter, IDC_COM_SPEED);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, IDCANCEL);
    // Neither the failed OK nor the cancel may write to the member; it keeps the value from before
    // the run.
    EXPECT_EQ(settings.m_comSpeed, 9600);
}

// The settings window's line: four fixed lists (the system's drop-down lists), each holding
// its values, showing the one given and handing back the one picked with the mouse's list.
TEST_F(Win32WindowHostTest, TheSettingsWindowsLineListsShowTheLineAndTakeTheItemPicked) {
    CSettingsDlg settings(m_host, nullptr);
    settings.m_comPort = "COM3:";
    settings.m_comSpeed = 9600;
    settings.m_lineFormat = {7, kParityEven, kStopOne, kFlowXonXoff};
    // Each row names a list, its items in order, the text it shows for the line set above, and the
    // index to pick. Index 3 of the first list is 8 bits, index 3 of the second is mark parity.
    const struct {
        int id;
        std::vector<std::wstring> items;
        std::wstring shown;
        int picked;
    } lists[] = {
        {IDC_COM_BITS, {L"5", L"6", L"7", L"8"}, L"7", 3},
        {IDC_COM_PARITY, {L"нет", L"нечёт", L"чёт", L"маркер", L"пробел"}, L"чёт", 3},
        {IDC_COM_STOP, {L"1", L"1.5", L"2"}, L"1", 2},
        {IDC_COM_FLOW, {L"XON/XOFF", L"RTS/CTS", L"нет"}, L"XON/XOFF", 2},
    };
    std::vector<std::vector<std::wstring>> items;
    std::vector<std::wstring> shown;
    std::vector<bool> fixed;
    const int result =
        RunScripted(settings, {[&] {
                                   for (const auto& list : lists) {
                                       HWND combo = GetDlgItem(Window(settings), list.id);
                                       items.push_back(ItemsOf(combo));
                                       shown.push_back(TextOf(combo));
                                       const LONG style = GetWindowLongW(combo, GWL_STYLE);
                                       fixed.push_back((style & 3) == CBS_DROPDOWNLIST);
                                       // As the list does when the operator picks an item.
                                       SendMessageW(combo, CB_SETCURSEL, list.picked, 0);
                                       // CB_SETCURSEL changes the choice without telling the
                                       // dialog, so the notification that a pick by mouse would
                                       // bring is sent by hand: the control's id in the low word,
                                       // CBN_SELCHANGE in the high word.
                                       SendMessageW(Window(settings), WM_COMMAND,
                                                    MAKEWPARAM(list.id, CBN_SELCHANGE),
                                                    reinterpret_cast<LPARAM>(combo));
                                   }
                               },
                               [&] { Press(GetDlgItem(Window(settings), IDOK)); }});
    // ASSERT and not EXPECT, as the loop below indexes the collected vectors by the table's
    // length.
    ASSERT_EQ(items.size(), std::size(lists));
    for (size_t i = 0; i < std::size(lists); ++i) {
        SCOPED_TRACE(lists[i].id);
        EXPECT_EQ(items[i], lists[i].items);
        EXPECT_EQ(shown[i], lists[i].shown);
        EXPECT_TRUE(fixed[i]);
    }
    EXPECT_EQ(result, IDOK);
    // The four picks as values: 8 bits, mark parity, two stop bits, no flow control. Each differs
    // from the value set at the start, so a list that was not read back shows.
    EXPECT_EQ(settings.m_lineFormat, (SerialLineFormat{8, kParityMark, kStopTwo, kFlowNone}));
}

// One way to answer a box. The command given and the result expected are separate fields, because
// they differ in one of the rows.
struct BoxRow {
    const char* name;
    BoxButtons buttons;
    UINT answer;  // the command the operator gives the box
    std::vector<int> shown;
    int result;
};

class Boxes : public Win32WindowHostTest, public ::testing::WithParamInterface<BoxRow> {};

TEST_P(Boxes, HaveOnlyTheButtonsAskedForNoIconAndTheApplicationNameAsDefaultCaption) {
    const BoxRow& row = GetParam();
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    BoxSeen seen;
    int answer = 0;
    RunScripted(
        dialog,
        {[&] { answer = m_host.MessageBox(&dialog, "Связь была прервана.", nullptr, row.buttons); },
         WhenBoxOpens([&](HWND box) {
             // The box must be read before the answer is posted; afterwards its controls are gone.
             seen = Inspect(box);
             PostMessageW(box, WM_COMMAND, row.answer, 0);
         }),
         [&] { dialog.EndDialog(0); }});
    EXPECT_EQ(seen.text, L"Связь была прервана.");
    EXPECT_EQ(seen.caption, L"corvinetta");
    EXPECT_EQ(seen.buttons, row.shown);
    EXPECT_FALSE(seen.icon);
    EXPECT_NE(seen.owner, nullptr);
    // In the row OkEscaped the box has only an OK button: it is given IDCANCEL, as Esc would do,
    // and still answers IDOK.
    EXPECT_EQ(answer, row.result);
}

INSTANTIATE_TEST_SUITE_P(
    OkAndOkCancel, Boxes,
    ::testing::Values(
        BoxRow{"OkPressed", BoxButtons::Ok, IDOK, {IDOK}, IDOK},
        BoxRow{"OkEscaped", BoxButtons::Ok, IDCANCEL, {IDOK}, IDOK},
        BoxRow{"OkOfTwo", BoxButtons::OkCancel, IDOK, {IDOK, IDCANCEL}, IDOK},
        BoxRow{"CancelOfTwo", BoxButtons::OkCancel, IDCANCEL, {IDOK, IDCANCEL}, IDCANCEL}),
    [](const ::testing::TestParamInfo<BoxRow>& row) { return std::string(row.param.name); });

// The system centres a box on the screen; the host puts it over its owner, wherever that is.
TEST_F(Win32WindowHostTest, ABoxOpensCentredOverItsOwner) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    RECT owner{};
    RECT box{};
    RunScripted(dialog, {[&] {
                             // Moves the owner away from the place where it opened, so that a box
                             // centred on the screen does not pass for one centred on its owner.
                             // The two zeros are ignored because of SWP_NOSIZE.
                             SetWindowPos(Window(dialog), nullptr, 520, 430, 0, 0,
                                          SWP_NOSIZE | SWP_NOZORDER);
                             // Measured after the move and just before the box opens, so both
                             // rectangles belong to the same moment.
                             GetWindowRect(Window(dialog), &owner);
                             m_host.MessageBox(&dialog, "Не удалось открыть порт", nullptr,
                                               BoxButtons::Ok);
                         },
                         WhenBoxOpens([&](HWND open) {
                             GetWindowRect(open, &box);
                             PostMessageW(open, WM_COMMAND, IDOK, 0);
                         }),
                         [&] { dialog.EndDialog(0); }});
    // One pixel of play, because the sizes may be odd and the halves are cut to whole pixels.
    EXPECT_NEAR((box.left + box.right) / 2, (owner.left + owner.right) / 2, 1)
        << "box at " << box.left << "," << box.top << ", owner at " << owner.left << ","
        << owner.top;
    EXPECT_NEAR((box.top + box.bottom) / 2, (owner.top + owner.bottom) / 2, 1);
}

// Brought back from the tray with a nested run open, the owner comes back with the nested
// window over it, and the activation goes to that window, which alone takes input.
TEST_F(Win32WindowHostTest, ARestoreBringsBackTheNestedRunsWindowOverItsOwnerAndActivatesIt) {
    CProbeDialog outer(m_host, kCaptureDialogTemplate);
    CProbeDialog inner(m_host, kSettingsDialogTemplate);
    // Both start as true, the failing value, so that a script that does not get as far as reading
    // them fails the test.
    bool innerIconic = true;
    bool outerIconic = true;
    HWND active = nullptr;
    HWND focusedAfter = nullptr;
    HWND innerWindow = nullptr;
    // DoModal blocks this step until the inner dialog ends; the steps after it run from the inner
    // dialog's loop.
    RunScripted(outer, {[&] { inner.DoModal(); },
                        [&] {
                            ::ShowWindow(Window(inner), SW_MINIMIZE);
                            ::ShowWindow(Window(outer), SW_MINIMIZE);
                        },
                        [&] {
                            // These three calls name only the outer window. That the nested one
                            // comes back and is activated is left to the host, which is what the
                            // test is about.
                            m_host.ShowWindow(outer, ShowCommand::Show);
                            m_host.ShowWindow(outer, ShowCommand::Restore);
                            m_host.FocusWindow(outer);
                        },
                        [] {},
                        [&] {
                            innerIconic = IsIconic(Window(inner)) != 0;
                            outerIconic = IsIconic(Window(outer)) != 0;
                            active = GetActiveWindow();
                            // The focus is normally on a control, so the climb goes up to its
                            // top-level window. GA_ROOT follows parents and not owners, so it
                            // stops at the nested window and does not go on to the outer one.
                            focusedAfter = GetAncestor(GetFocus(), GA_ROOT);
                            // The handle is taken while the dialog is open; after its run the host
                            // has no window for it.
                            innerWindow = Window(inner);
                            inner.EndDialog(IDCANCEL);
                        },
                        [&] { outer.EndDialog(0); }});
    EXPECT_FALSE(outerIconic);
    EXPECT_FALSE(innerIconic);
    // Without this check two null handles would compare as equal and the next lines would prove
    // nothing.
    EXPECT_NE(innerWindow, nullptr);
    EXPECT_EQ(active, innerWindow);
    EXPECT_EQ(focusedAfter, innerWindow) << "the keyboard is with the nested window";
}

// A box opened while the window was hidden in the tray: brought back, the window has the box
// over it, and the box is active.
TEST_F(Win32WindowHostTest, ARestoreWithABoxOpenActivatesTheBox) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    HWND active = nullptr;
    HWND box = nullptr;
    bool shown = false;
    RunScripted(dialog, {[&] {
                             // Minimised first and then hidden, as a window that goes to the tray;
                             // the way back below is the reverse, shown and then restored.
                             m_host.ShowWindow(dialog, ShowCommand::Minimize);
                             m_host.ShowWindow(dialog, ShowCommand::Hide);
                         },
                         [&] { m_host.MessageBox(&dialog, "x", nullptr, BoxButtons::Ok); },
                         WhenBoxOpens([&](HWND open) {
                             box = open;
                             m_host.ShowWindow(dialog, ShowCommand::Show);
                             m_host.ShowWindow(dialog, ShowCommand::Restore);
                             m_host.FocusWindow(dialog);
                         }),
                         [&] {
                             // Visible and not minimised are checked apart, since a minimised
                             // window still counts as visible.
                             shown = IsWindowVisible(Window(dialog)) != 0 &&
                                     IsIconic(Window(dialog)) == 0;
                             // Read while the box is still open; the box is answered only after
                             // that.
                             active = GetActiveWindow();
                             PostMessageW(box, WM_COMMAND, IDOK, 0);
                         },
                         [&] { dialog.EndDialog(0); }});
    EXPECT_TRUE(shown);
    EXPECT_NE(box, nullptr);
    EXPECT_EQ(active, box);
}

// The settings window has no minimise button, as the main window has none.
TEST_F(Win32WindowHostTest, NeitherWindowHasAMinimiseButton) {
    // Two runs one after the other on the same host, each with a dialog of its own.
    for (const DialogTemplate* t : {&kCaptureDialogTemplate, &kSettingsDialogTemplate}) {
        CProbeDialog dialog(m_host, *t);
        LONG style = 0;
        RunScripted(dialog, {[&] {
                        style = GetWindowLongW(Window(dialog), GWL_STYLE);
                        dialog.EndDialog(0);
                    }});
        EXPECT_EQ(style & WS_MINIMIZEBOX, 0) << t->caption;
    }
}

// A tip over a disabled field: the tooltip control has a tool of the dialog at the field's
// place, with the whole text.
TEST_F(Win32WindowHostTest, ATipCoversTheFieldsPlaceAndHoldsItsWholeText) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    const char port[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    std::wstring text;
    RECT place{};
    RECT field{};
    LRESULT tools = 0;
    RunScripted(dialog, {[&] {
                    m_host.SetControlTip(dialog, IDC_COM_PORT, "первая");
                    // A second text for the same control must take the place of the first; a
                    // second tool would raise the count checked below to 2.
                    m_host.SetControlTip(dialog, IDC_COM_PORT, port);  // replaces the first
                    HWND tips = nullptr;
                    // The tooltip is a top-level window of the thread and not a child of the
                    // dialog, so it is looked for among the thread's windows by its class.
                    EnumThreadWindows(
                        GetCurrentThreadId(),
                        [](HWND window, LPARAM found) -> BOOL {
                            if (ClassOf(window) == TOOLTIPS_CLASSW) {
                                *reinterpret_cast<HWND*>(found) = window;
                                return FALSE;
                            }
                            return TRUE;
                        },
                        reinterpret_cast<LPARAM>(&tips));
                    ASSERT_NE(tips, nullptr);
                    tools = SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0);
                    wchar_t buffer[256] = {};
                    // A tool is found by its window and its id together, so both must be filled in
                    // before the question. The text is copied into the buffer given, which is
                    // longer than the text expected.
                    TTTOOLINFOW tool{};
                    tool.cbSize = sizeof tool;
                    tool.hwnd = Window(dialog);
                    tool.uId = IDC_COM_PORT;
                    tool.lpszText = buffer;
                    SendMessageW(tips, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool));
                    text = buffer;
                    place = tool.rect;
                    HWND control = GetDlgItem(Window(dialog), IDC_COM_PORT);
                    GetWindowRect(control, &field);
                    // The tool's rectangle counts in client coordinates of the dialog, so the
                    // field's screen rectangle is brought there before the two are compared.
                    MapWindowPoints(nullptr, Window(dialog), reinterpret_cast<POINT*>(&field), 2);
                    dialog.EndDialog(0);
                }});
    EXPECT_EQ(tools, 1);
    EXPECT_EQ(text, WideFromUtf8(port));
    EXPECT_TRUE(EqualRect(&place, &field));
}

// The end of the session with a box open: nobody reads the box, its text goes to standard
// error.
TEST_F(Win32WindowHostTest, TheTextOfABoxOpenWhenTheRunsAreEndedGoesToStandardError) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    // 0 is neither IDOK nor IDCANCEL, so the check at the end shows that MessageBox did return
    // with an answer.
    int answer = 0;
    ::testing::internal::CaptureStderr();
    RunScripted(dialog, {[&] {
                             answer = m_host.MessageBox(&dialog, "Связь была прервана.", nullptr,
                                                        BoxButtons::OkCancel);
                         },
                         WhenBoxOpens([&](HWND) { m_host.CancelNestedRuns(); }),
                         [&] { dialog.EndDialog(0); }});
    // One line: the host's name, a colon, the text as UTF-8 and a line end. The comparison is
    // exact, so any further output during the run fails it too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "corvinetta: Связь была прервана.\n");
    EXPECT_EQ(answer, IDCANCEL);
}

TEST_F(Win32WindowHostTest, AHiddenWindowKeepsItsRunItsTimersAndItsBoxes) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    size_t ticksWhileHidden = 0;
    RunScripted(dialog, {[&] {
                             m_host.ShowWindow(dialog, ShowCommand::Minimize);
                             m_host.ShowWindow(dialog, ShowCommand::Hide);
                             // Armed while the window is already hidden, at 20 ms, so that the
                             // ticks counted later cannot come from the time before.
                             m_host.SetTimer(dialog, 7, 20);
                         },
                         [&] { EXPECT_FALSE(IsWindowVisible(Window(dialog))); },
                         [&] { m_host.MessageBox(&dialog, "x", "y", BoxButtons::Ok); },
                         WhenBoxOpens([&](HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }),
                         [&] {
                             // Read before the window is shown again, so the count holds only
                             // ticks that came while it was hidden.
                             ticksWhileHidden = dialog.timers.size();
                             m_host.ShowWindow(dialog, ShowCommand::Show);
                             m_host.ShowWindow(dialog, ShowCommand::Restore);
                         },
                         [&] {
                             EXPECT_TRUE(IsWindowVisible(Window(dialog)));
                             EXPECT_FALSE(IsIconic(Window(dialog)));
                             dialog.EndDialog(0);
                         }});
    EXPECT_GT(ticksWhileHidden, 0u);
    // Hiding is not closing: the dialog is destroyed once, at the end of its run.
    EXPECT_EQ(dialog.destroyed, 1);
}

TEST_F(Win32WindowHostTest, ATimerArmedOnAnotherThreadFiresOnTheUserInterfaceThread) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    dialog.onTimer = [&](int id) {
        // Stopped before the run is ended, so exactly one tick is expected. Ending with the
        // timer's id makes the result show which timer fired.
        m_host.KillTimer(dialog, id);
        dialog.EndDialog(id);
    };
    const int result = RunScripted(dialog, {[&] {
                                       // The worker is joined within the step, so its request is
                                       // complete and the thread is gone before the timer can
                                       // fire.
                                       std::thread worker([&] { m_host.SetTimer(dialog, 2, 50); });
                                       worker.join();
                                   }});
    EXPECT_EQ(result, 2);
    ASSERT_EQ(dialog.timerThreads.size(), 1u);
    // The test's own thread runs the dialog, so it is the user interface thread; the worker's id
    // would differ.
    EXPECT_EQ(dialog.timerThreads[0], GetCurrentThreadId());
}

TEST_F(Win32WindowHostTest, ACancelAfterJoiningTheWorkerWinsOverItsRequest) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    std::vector<Step> steps{[&] {
        // The worker asks for a tick after 30 ms. Because it is joined before KillTimer, the order
        // of the two calls is certain, and the later one must win even if the request is still on
        // its way to the window.
        std::thread worker([&] { m_host.SetTimer(dialog, 2, 30); });
        worker.join();
        m_host.KillTimer(dialog, 2);
    }};
    for (int i = 0; i < 10; ++i) {
        steps.push_back([] {});  // 150 ms, five times the request's interval
    }
    steps.push_back([&] { dialog.EndDialog(0); });
    RunScripted(dialog, steps);
    EXPECT_TRUE(dialog.timers.empty());
}

TEST_F(Win32WindowHostTest, ANoticePostedOnAnotherThreadArrivesOnTheUserInterfaceThread) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    RunScripted(dialog, {[&] {
                             // Nothing is handled while this step is blocked in the join; the
                             // notice arrives through the loop, in time for the next step.
                             std::thread worker([&] { m_host.PostNotice(dialog, 5); });
                             worker.join();
                         },
                         [&] { dialog.EndDialog(0); }});
    EXPECT_EQ(dialog.notices, std::vector<int>{5});
    ASSERT_EQ(dialog.noticeThreads.size(), 1u);
    // The handler must run on the thread that runs the dialog, not on the one that posted the
    // notice.
    EXPECT_EQ(dialog.noticeThreads[0], GetCurrentThreadId());
}

TEST_F(Win32WindowHostTest, ANestedRunDisablesItsOwnerWhileOuterTimersGoOn) {
    CProbeDialog outer(m_host, kCaptureDialogTemplate);
    CProbeDialog inner(m_host, kSettingsDialogTemplate);
    bool ownerEnabledDuring = true;
    HWND innerOwner = nullptr;
    HWND outerWindow = nullptr;
    size_t outerTicksBefore = 0;
    size_t outerTicksDuring = 0;
    int innerResult = 0;
    bool ownerEnabledAfter = false;
    RunScripted(outer, {[&] { m_host.SetTimer(outer, 1, 20); },
                        [&] { innerResult = inner.DoModal(); },  // nests until Esc below
                        [&] {
                            ownerEnabledDuring = IsWindowEnabled(Window(outer)) != 0;
                            innerOwner = GetWindow(Window(inner), GW_OWNER);
                            outerWindow = Window(outer);
                            // A starting point taken with the inner dialog already open, so that
                            // the difference below holds only ticks from the nested run.
                            outerTicksBefore = outer.timers.size();
                        },
                        [] {}, [] {},
                        [&] {
                            // The empty steps before this one give the outer timer, at 20 ms, time
                            // to tick while the inner loop is the one dispatching.
                            outerTicksDuring = outer.timers.size() - outerTicksBefore;
                            // The focus is in the inner window, so Esc cancels that one. Its run
                            // has ended by the next step, which finds the owner enabled again.
                            PostKey(VK_ESCAPE);
                        },
                        [&] {
                            ownerEnabledAfter = IsWindowEnabled(Window(outer)) != 0;
                            outer.EndDialog(0);
                        }});
    EXPECT_FALSE(ownerEnabledDuring);
    EXPECT_EQ(innerOwner, outerWindow);
    // Makes the comparison above count: two null handles would be equal as well.
    EXPECT_NE(innerOwner, nullptr);
    EXPECT_GT(outerTicksDuring, 0u);
    EXPECT_EQ(innerResult, IDCANCEL);
    EXPECT_TRUE(ownerEnabledAfter);
    EXPECT_EQ(inner.destroyed, 1);
}

TEST_F(Win32WindowHostTest, EndingTheRunWhileItOpensNeverShowsTheWindow) {
    struct CEndsAtOnce : CProbeDialog {
        using CProbeDialog::CProbeDialog;
        // Ends the run from inside the initialisation, before the window would be shown. 42 is an
        // arbitrary result that the run has to hand back.
        int OnInitDialog() override {
            EndDialog(42);
            return 1;
        }
    } dialog(m_host, kCaptureDialogTemplate);
    // Called directly and not through RunScripted: the run is over before a script's step could
    // come to its turn, and RunScripted expects all steps to have run.
    EXPECT_EQ(m_host.RunModal(dialog), 42);
    EXPECT_EQ(dialog.destroyed, 1);
    // The host must have dropped its link from the dialog to the window, as the window no longer
    // exists.
    EXPECT_EQ(m_host.Window(dialog), nullptr);
}

TEST_F(Win32WindowHostTest, TrayIconsAreAddedChangedRemovedAndTheirCallbacksReachTheDialog) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    TrayIconRecord record{};
    // The window and the id together name the icon. The same record serves all the calls below,
    // with only the picture changed in between.
    record.size = kTrayRecordSize;
    record.window = &dialog;
    record.id = 1000;
    record.flags = kTrayFlagMessage | kTrayFlagIcon | kTrayFlagTip;
    record.callbackMessage = 0x8064;
    record.icon = &ProgramIcon(128);
    int added = 0, again = 0, changed = 0, removed = 0, removedTwice = 0;
    RunScripted(dialog, {[&] {
                    added = m_host.TrayNotify(TrayAction::Add, record);
                    // A second icon with the same window and id is refused with 0, and the first
                    // one stays, as the change after it shows.
                    again = m_host.TrayNotify(TrayAction::Add, record);
                    record.icon = &ProgramIcon(129);
                    changed = m_host.TrayNotify(TrayAction::Modify, record);
                    // What the shell sends back for a press on the icon.
                    SendMessageW(Window(dialog), 0x8064, 1000, WM_LBUTTONDOWN);
                    removed = m_host.TrayNotify(TrayAction::Delete, record);
                    removedTwice = m_host.TrayNotify(TrayAction::Delete, record);
                    // No icon any more: the message is not a tray callback.
                    SendMessageW(Window(dialog), 0x8064, 1000, WM_RBUTTONDOWN);
                    dialog.EndDialog(0);
                }});
    EXPECT_EQ(added, 1);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(removedTwice, 0);
    // Two callbacks were sent, and only the one from the time when the icon existed may have
    // arrived. The number is checked before the first entry is used.
    ASSERT_EQ(dialog.messages.size(), 1u);
    EXPECT_EQ(dialog.messages[0].message, 0x8064u);
    // The callback carries the icon's id in wParam and the mouse message in lParam.
    EXPECT_EQ(dialog.messages[0].wParam, 1000u);
    EXPECT_EQ(dialog.messages[0].lParam, WM_LBUTTONDOWN);
}

TEST_F(Win32WindowHostTest, TheEndOfTheSessionReachesItsHandlerBeforeWindowsEndsTheProcess) {
    CProbeDialog dialog(m_host, kCaptureDialogTemplate);
    int ended = 0;
    // The handler ends the dialog itself, which lets RunScripted return; there is no other step
    // that would do it.
    m_host.SetSessionEndHandler([&] {
        ++ended;
        dialog.EndDialog(0);
    });
    RunScripted(dialog, {[&] {
                    // A log off that another program cancelled ends nothing.
                    SendMessageW(Window(dialog), WM_ENDSESSION, FALSE, 0);
                    // The message was sent and not posted, so a handler called by mistake would
                    // have run by now.
                    EXPECT_EQ(ended, 0);
                    SendMessageW(Window(dialog), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
                }});
    EXPECT_EQ(ended, 1);
}

TEST_F(Win32WindowHostTest, TheFiveIconsAreResourcesAtEverySizeTheSystemAsksFor) {
    // The program's icon (128) also for Explorer and high DPI; the frames for the tray.
    const std::vector<std::pair<int, int>> programIcon{
        {0, 0}, {48, 16}, {32, 16}, {24, 16}, {16, 16}};
    const std::vector<std::pair<int, int>> frame{{32, 16}, {24, 16}, {16, 16}};
    for (int id = 128; id <= 132; ++id) {
        SCOPED_TRACE(id);
        HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14));
        ASSERT_NE(found, nullptr);  // RT_GROUP_ICON
        // The pointer leads into the loaded module itself, so there is nothing to free.
        const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
        ASSERT_NE(group, nullptr);
        // The group starts with three 16-bit values: a reserved one, the type and the number of
        // pictures. The number is therefore at byte 4, and the entries begin at byte 6.
        const WORD count = *reinterpret_cast<const WORD*>(group + 4);
        std::vector<std::pair<int, int>> pictures;  // width (0: 256), colours (0: true colour)
        for (WORD i = 0; i < count; ++i) {
            // Each entry takes 14 bytes, so the second one starts at 6 + 14 = 20. Byte 0 is the
            // width and byte 2 the colour count.
            const BYTE* entry = group + 6 + 14 * i;
            pictures.push_back({entry[0], entry[2]});
        }
        EXPECT_EQ(pictures, id == 128 ? programIcon : frame);
        // Each picture as the host and the shell load it, the 256 pixels' PNG too.
        for (const auto& [width, colours] : pictures) {
            // The width is stored in one byte, which cannot hold 256; 0 stands for it.
            const int size = width == 0 ? 256 : width;
            SCOPED_TRACE(size);
            HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                     size, size, 0);
            ASSERT_NE(icon, nullptr);
            ICONINFO info{};
            // GetIconInfo makes new bitmaps that belong to the caller, so both are deleted below,
            // apart from the icon itself.
            ASSERT_NE(GetIconInfo(static_cast<HICON>(icon), &info), 0);
            BITMAP bitmap{};
            // An icon without colours has only a mask, whose width is the same; that is why only
            // the width is compared.
            GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap,
                       &bitmap);
            EXPECT_EQ(bitmap.bmWidth, size);
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            // Loaded without the shared flag, so the icon belongs to this test and has to be
            // destroyed here.
            DestroyIcon(static_cast<HICON>(icon));
        }
    }
}

TEST_F(Win32WindowHostTest, TheManifestGivesTheCommonControls6AndPerMonitorDpiAwareness) {
    // Wine takes version 2 for per-monitor awareness as such; Windows 10 1703 on has both.
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
    // The manifest's dependency sends the program's load of the common controls to the
    // side-by-side assembly of version 6, whose classes (buttons, fields) the dialogs then use.
    // Its file name says which (Wine's copy answers DllGetVersion with 5.81 in both places).
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(controls, path, MAX_PATH);
    // Gives back the reference that LoadLibrary took, once the path has been read.
    FreeLibrary(controls);
    std::wstring name(path);
    // Lower case throughout, as the spelling of the folder and file names may differ between
    // systems while the search below is exact.
    for (wchar_t& c : name) {
        c = towlower(c);
    }
    // The side-by-side store is where the versioned assemblies lie; the copy in the system folder
    // would have no such part in its path.
    EXPECT_NE(name.find(L"\\winsxs\\"), std::wstring::npos);
    EXPECT_NE(name.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
              std::wstring::npos)
        << "comctl32 from " << std::string(name.begin(), name.end());
}

}  // namespace
