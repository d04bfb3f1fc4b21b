#pragma once
// IWindowHost: everything the dialogs need of the windowing system, in one interface, so
// that the program's windows run against Qt in the product and against a fake with a manual
// clock in the tests.
//
// Threads: SetTimer, KillTimer and PostNotice may be called from any thread; every other
// operation belongs to the user-interface thread, where the host also calls every handler.
// Timers are kept as deadlines in a table, so a KillTimer on the user-interface thread after
// a worker has been joined always wins over a SetTimer that the worker made before.

#include <cstdint>
#include <vector>

#include "platform/DialogTemplate.h"
#include "text/ByteString.h"

class CDialog;

enum class BoxButtons { Ok, OkCancel };

enum class ShowCommand { Hide, Show, Minimize, Restore };

// One icon in two sizes, as XPM images (32 x 32 and 16 x 16).
struct IconImage {
    int id;
    const char* const* large;
    const char* const* small;
};

// The notification (tray) icon record, as last handed to the host.
constexpr uint32_t kTrayFlagMessage = 1;
constexpr uint32_t kTrayFlagIcon = 2;
constexpr uint32_t kTrayFlagTip = 4;
constexpr uint32_t kTrayRecordSize = 88;
// Room for the program's name, a port's whole /dev/serial/by-id/ name and a state, as the
// system's tip of 128 characters takes them.
constexpr uint32_t kTrayTipSize = 128;

struct TrayIconRecord {
    uint32_t size;
    CDialog* window;  // receives callbackMessage with (id, mouse message)
    uint32_t id;
    uint32_t flags;
    uint32_t callbackMessage;
    const IconImage* icon;
    char tip[kTrayTipSize];
};

enum class TrayAction { Add, Modify, Delete };

// Mouse messages that a tray icon reports through its callback message.
constexpr uint32_t kMouseLeftDown = 0x201;
constexpr uint32_t kMouseLeftDoubleClick = 0x203;
constexpr uint32_t kMouseRightDown = 0x204;
constexpr uint32_t kMouseMiddleDown = 0x207;

class IWindowHost {
public:
    virtual ~IWindowHost() = default;

    // Builds the dialog's window from its template, calls OnInitDialog (focusing the first
    // tab stop when it returns nonzero), shows the window and dispatches until EndModal;
    // then calls OnDestroy and removes the window. Hiding the window does not end the run.
    // The owner is the dialog's parent, or else the innermost window in a modal run, which
    // takes no input while this run lasts. Returns the EndModal result.
    virtual int RunModal(CDialog& dialog) = 0;
    // Ends the dialog's run once the current handler returns (at once if called during
    // OnInitDialog, before the window shows).
    virtual void EndModal(CDialog& dialog, int result) = 0;

    // A combo box's text is its field's: what was typed or chosen into an editable one, the
    // chosen item of a fixed list (empty when none is). Setting a fixed list's text chooses
    // the item of exactly that text, or none when the list has no such item.
    virtual CByteString ControlText(const CDialog& dialog, int controlId) = 0;
    virtual void SetControlText(CDialog& dialog, int controlId, const char* text) = 0;
    // Replaces the list of a combo box with these items, in this order. The text shown stays
    // (in a fixed list, while the new list holds that item). Other kinds of control ignore it.
    virtual void SetControlItems(CDialog& dialog, int controlId,
                                 const std::vector<CByteString>& items) = 0;
    // 0 unchecked, 1 checked, 2 indeterminate.
    virtual int CheckState(const CDialog& dialog, int controlId) = 0;
    virtual void SetCheckState(CDialog& dialog, int controlId, int state) = 0;
    virtual void FocusControl(CDialog& dialog, int controlId) = 0;
    // The text shown while the pointer rests on the control, a disabled one too (a field too
    // narrow for its whole text shows it there); empty: none.
    virtual void SetControlTip(CDialog& dialog, int controlId, const char* text) = 0;

    virtual void ShowWindow(CDialog& dialog, ShowCommand command) = 0;
    // Activates the window; the keyboard focus goes back to the control that had it last,
    // or to the first tab stop, as a dialog's activation does (never to the window itself).
    virtual void FocusWindow(CDialog& dialog) = 0;
    virtual void SetWindowIcon(CDialog& dialog, const IconImage& icon) = 0;

    // Arms (or re-arms) a timer of the dialog: OnTimer(id) every interval ms until killed.
    // Refused (false) for a dialog that has no window.
    virtual bool SetTimer(CDialog& dialog, int timerId, uint32_t intervalMs) = 0;
    virtual void KillTimer(CDialog& dialog, int timerId) = 0;
    // Calls OnNotice(code) on the user-interface thread; dropped when the window has gone.
    virtual void PostNotice(CDialog& dialog, int code) = 0;

    // A modal box with only the buttons asked for and no icon; a null caption means the
    // application name. A null owner makes a box of its own. Returns IDOK or IDCANCEL.
    virtual int MessageBox(CDialog* owner, const char* text, const char* caption,
                           BoxButtons buttons) = 0;

    // Adds, changes or removes a tray icon; 1 on success, 0 on failure.
    virtual int TrayNotify(TrayAction action, const TrayIconRecord& record) = 0;
    // False when the desktop has no tray to show icons in.
    virtual bool TrayAvailable() = 0;

    // Calendar time in whole seconds since 1970-01-01 UTC.
    virtual int64_t CalendarSeconds() = 0;
    // The program file's name without folder and extension.
    virtual const char* ApplicationName() = 0;
};
