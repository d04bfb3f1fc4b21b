#include "platform/QtWindowHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/Dialog.h"

namespace {

// Rounds a * b / c to the nearest whole number, as the original system's MulDiv does.
int MulDiv(int a, int b, int c) {
    // The product is 64 bits wide so that it cannot overflow. Division cuts towards zero, so half
    // of c is added away from zero first: 7 * 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11, and -42
    // gives -11. This holds for a positive c.
    const int64_t product = int64_t{a} * b;
    return static_cast<int>((product >= 0 ? product + c / 2 : product - c / 2) / c);
}

// Typing into a digits-only field: every printable character that is not a digit is
// swallowed. Text set by the program (a negative number, say) is shown as it is.
class CDigitsOnlyFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            // Backspace and Ctrl combinations carry a control character and arrow keys carry no
            // text, so they pass. Text pasted with the mouse makes no key press and is not
            // filtered, so whoever reads the field still has to parse it.
            const QString text = static_cast<QKeyEvent*>(event)->text();
            for (const QChar c : text) {
                if (c.isPrint() && !c.isDigit()) {
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// A check box that toggles by itself between checked and unchecked. The program may show the
// third (grey) state (which makes Qt's box a three-state one), but a click never leads into
// it; from it a click checks the box.
class CTwoStateCheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {
        // Qt calls this before it emits clicked, so an OnCommand handler that reads the box
        // already sees the new state.
        setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
};

// The window of one dialog: Esc, the close command and Enter become commands of the dialog.
class CQtDialogWindow final : public QDialog {
public:
    CQtDialogWindow(CDialog& dialog, QWidget* owner, Qt::WindowFlags flags)
        : QDialog(owner, flags), m_dialog(dialog) {}

    // QDialog calls this for Esc. The base version is left out on purpose, as it would hide the
    // window while the run's event loop goes on; the dialog decides whether the run ends.
    void reject() override { m_dialog.OnCommand(IDCANCEL); }

protected:
    void closeEvent(QCloseEvent* event) override {
        // An accepted close would hide the window even if the dialog's OnCancel chooses to stay
        // open. The window goes away in DestroyWindowOf instead.
        event->ignore();
        m_dialog.OnCommand(IDCANCEL);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // The Enter key of the numeric pad arrives with KeypadModifier set, so that bit is masked
        // out. Enter with Shift, Ctrl or Alt is left to QDialog.
        if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != 0) {
            QDialog::keyPressEvent(event);
            return;
        }
        // Enter presses the button that has the focus; elsewhere it is the OK command.
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button != nullptr && button->isEnabled()) {
            button->click();
        } else {
            m_dialog.OnCommand(IDOK);
        }
    }

private:
    CDialog& m_dialog;
};

// CustomizeWindowHint switches off Qt's default title bar and buttons, so the window gets just the
// ones its template asks for. A window without an owner is a top-level Qt::Window whatever its
// extended styles say.
Qt::WindowFlags FlagsFor(const DialogTemplate& t, bool owned) {
    Qt::WindowFlags flags =
        (t.exStyles & kDialogExAppWindow) != 0 || !owned ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint;
    if ((t.styles & kDialogCaption) != 0) {
        flags |= Qt::WindowTitleHint;
    }
    if ((t.styles & kDialogSysMenu) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((t.styles & kDialogMinimizeBox) != 0) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    return flags;
}

// The parent owns the new widget and deletes it with the window. Position, enabled state and focus
// policy are set by BuildControls, which uses the result at once, so a new ControlKind needs its
// own case here.
QWidget* MakeControl(const ControlTemplate& c, QWidget* parent) {
    const QString caption = QString::fromUtf8(c.caption != nullptr ? c.caption : "");
    switch (c.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(caption, parent);
            button->setAutoDefault(false);  // no default button: Enter is handled above
            return button;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(caption, parent);
            edit->setFrame((c.styles & kStyleStaticEdge) != 0);
            if ((c.styles & kStyleDigitsOnly) != 0) {
                // The edit is the filter's parent, so the filter lives exactly as long as the
                // field it watches.
                edit->installEventFilter(new CDigitsOnlyFilter(edit));
            }
            return edit;
        }
        case ControlKind::StaticText: {
            auto* label = new QLabel(caption, parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setTextFormat(Qt::PlainText);
            return label;
        }
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(caption, parent);
            if ((c.styles & kStyleCentred) != 0) {
                group->setAlignment(Qt::AlignHCenter);
            }
            return group;
        }
        case ControlKind::CheckBox: {
            auto* box = new CTwoStateCheckBox(caption, parent);
            if ((c.styles & kStyleLeftText) != 0) {
                box->setLayoutDirection(Qt::RightToLeft);
            }
            return box;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            if ((c.styles & kStyleEditable) != 0) {
                // Has to come before the three calls below: it creates the line edit that the
                // completer and the edit text belong to, and brings in the default completer that
                // is then removed.
                combo->setEditable(true);
                // What is typed is taken as it stands: Enter adds nothing to the list, and
                // no completion fills in the rest of an item's name.
                combo->setInsertPolicy(QComboBox::NoInsert);
                combo->setCompleter(nullptr);
                combo->setEditText(caption);
            }
            return combo;
        }
    }
    return nullptr;
}

// Byte strings carry the bytes they are given, UTF-8 or not. A byte that is not part of a
// well-formed UTF-8 sequence is shown as a lone surrogate U+DC80 + (byte - 0x80), which
// turns back into that byte, so a text read back without an edit is the bytes that were set,
// and an edited one keeps every byte that was not deleted.
int SequenceLength(const unsigned char* p, char32_t& code) {
    // Lead bytes C0 and C1 could only begin overlong forms and F5 upwards lie past U+10FFFF, so
    // they count as no sequence, as does a continuation byte standing alone.
    const unsigned char lead = p[0];
    int length = lead < 0x80                    ? 1
                 : lead >= 0xC2 && lead <= 0xDF ? 2
                 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                : 0;
    if (length == 0) {
        return 0;
    }
    // The mask keeps the payload bits of the lead byte: 1F, 0F or 07 for lengths 2, 3 and 4. For
    // E2 82 AC the code starts as 2, becomes 82 hex and ends as 20AC hex.
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        // The terminating zero also fails this test, so a sequence cut off by the end of the text
        // is given up without reading past it.
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (p[i] & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

QString TextFromBytes(const char* bytes) {
    QString text;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes != nullptr ? bytes : "");
    while (*p != 0) {
        char32_t code = 0;
        const int length = SequenceLength(p, code);
        if (length == 0) {
            // The byte is at least 80 hex here, because smaller ones are sequences of length 1.
            // Only this one byte is consumed, and the next is judged afresh: E2 82 41 becomes
            // U+DCE2, U+DC82 and the letter A.
            text += QChar(static_cast<char16_t>(0xDC00 + *p));
            ++p;
            continue;
        }
        text += QString::fromUcs4(&code, 1);
        p += length;
    }
    return text;
}

// Writes the shortest form, six bits to each continuation byte: 20AC hex becomes E2 82 AC. The
// caller keeps surrogates away, as this function does not check for them.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

CByteString BytesFromText(const QString& text) {
    std::string out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // Real pairs have to be tested first, because their second half may lie in the range used
        // for stray bytes: U+1F480 is the pair D83D DC80, and its DC80 must not become the single
        // byte 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - 0xDC00);  // a byte that was not UTF-8
        } else if (!QChar::isSurrogate(unit) && unit != 0) {
            AppendUtf8(out, unit);
        }
    }
    return CByteString(out.c_str());
}

bool TakesFocus(ControlKind kind) {
    return kind != ControlKind::StaticText && kind != ControlKind::GroupBox;
}

}  // namespace

QFont DialogFont(const DialogTemplate& dialogTemplate) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(dialogTemplate.pointSize > 0 ? dialogTemplate.pointSize : 8);
    return font;
}

// One horizontal unit is a quarter of the average letter width, one vertical unit an eighth of the
// line height. The 52 letters divided by 26 give twice the average, so adding 1 and halving rounds
// it: 390 pixels give 15, then 16 / 2 = 8.
QSize DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((letters / 26 + 1) / 2, metrics.height());
}

QRect DialogUnitsToPixels(const QSize& baseUnits, int x, int y, int width, int height) {
    const int left = MulDiv(x, baseUnits.width(), 4);
    const int top = MulDiv(y, baseUnits.height(), 8);
    return QRect(left, top, MulDiv(width, baseUnits.width(), 4),
                 MulDiv(height, baseUnits.height(), 8));
}

CQtWindowHost::CQtWindowHost(const char* applicationName)
    : CWindowHostBase(applicationName), m_wake(new QTimer(this)) {
    // A run hidden in the tray has no visible window; closing a message box then must not
    // end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // Each start gives one call of OnWakeTimer. The precise type matters because Qt's default
    // coarse timer may be off by some percent of the delay.
    m_wake->setSingleShot(true);
    m_wake->setTimerType(Qt::PreciseTimer);
    connect(m_wake, &QTimer::timeout, this, [this] { OnWakeTimer(); });
}

CQtWindowHost::~CQtWindowHost() {
    // The icons are also children of the host; deleting one removes it from its parent, so
    // QObject's destructor does not delete it a second time.
    for (auto& [key, icon] : m_trayIcons) {
        delete icon;
    }
}

CQtWindowHost::WindowState* CQtWindowHost::Find(const CDialog& dialog) {
    auto it = m_windows.find(&dialog);
    return it == m_windows.end() ? nullptr : &it->second;
}

const CQtWindowHost::WindowState* CQtWindowHost::Find(const CDialog& dialog) const {
    auto it = m_windows.find(&dialog);
    return it == m_windows.end() ? nullptr : &it->second;
}

QDialog* CQtWindowHost::Window(const CDialog& dialog) const {
    const WindowState* state = Find(dialog);
    return state != nullptr ? state->window : nullptr;
}

// Gives null for a dialog without a window and for an id it does not have. Callers may hand that
// on to qobject_cast, which accepts null, so they end up doing nothing or returning an empty
// value.
QWidget* CQtWindowHost::Control(const CDialog& dialog, int controlId) const {
    const WindowState* state = Find(dialog);
    if (state == nullptr) {
        return nullptr;
    }
    auto it = state->controls.find(controlId);
    return it == state->controls.end() ? nullptr : it->second;
}

bool CQtWindowHost::MakeWindow(CDialog& dialog, CDialog* owner) {
    const DialogTemplate& t = dialog.Template();
    WindowState& state = m_windows[&dialog];
    state.owner = owner != nullptr ? Window(*owner) : nullptr;
    auto* window = new CQtDialogWindow(dialog, state.owner, FlagsFor(t, state.owner != nullptr));
    state.window = window;
    window->setWindowTitle(QString::fromUtf8(t.caption != nullptr ? t.caption : ""));
    window->setFont(DialogFont(t));
    const QSize base = DialogBaseUnits(window->font());
    window->setFixedSize(DialogUnitsToPixels(base, 0, 0, t.width, t.height).size());
    if (state.owner != nullptr) {
        // Modal to the owner only, as the Win32 host disables only the owner: the tray icon
        // still takes the click that brings the windows back.
        window->setWindowModality(Qt::WindowModal);
    }
    BuildControls(dialog, *window, state);
    return true;
}

void CQtWindowHost::ShowAndDispatch(CDialog& dialog, bool focusFirstTabStop) {
    // The entry must exist, so MakeWindow has to come first. The reference is held while the loop
    // runs, and dialogs opened from handlers meanwhile add and erase entries of their own, so
    // m_windows must be a container whose elements keep their address.
    WindowState& state = *Find(dialog);
    PlaceWindow(dialog, *state.window, state.owner);
    state.window->show();
    if (focusFirstTabStop) {
        FocusFirstTabStop(dialog);
    }
    QEventLoop loop;
    state.loop = &loop;
    loop.exec();
    // The loop is a local object; the pointer is cleared before it goes out of scope so that a
    // later WakeRun finds nothing to call.
    state.loop = nullptr;
}

void CQtWindowHost::WakeRun(CDialog& dialog) {
    WindowState* state = Find(dialog);
    if (state != nullptr && state->loop != nullptr) {
        state->loop->exit(0);
    }
}

void CQtWindowHost::DestroyWindowOf(CDialog& dialog) {
    if (WindowState* state = Find(dialog)) {
        // Deleting the window deletes its controls too, so the entry with their pointers is erased
        // right after it. The order matters, as state points into that entry.
        delete state->window;
        m_windows.erase(&dialog);
    }
}

void CQtWindowHost::BuildControls(CDialog& dialog, QDialog& window, WindowState& state) {
    const DialogTemplate& t = dialog.Template();
    const QSize base = DialogBaseUnits(window.font());
    QWidget* previousStop = nullptr;
    for (size_t i = 0; i < t.controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        QWidget* control = MakeControl(c, &window);
        control->setGeometry(DialogUnitsToPixels(base, c.x, c.y, c.width, c.height));
        control->setObjectName(QStringLiteral("control-%1").arg(c.id));
        control->setEnabled((c.styles & kStyleDisabled) == 0);
        if (c.kind == ControlKind::GroupBox) {
            control->lower();  // a frame drawn behind the controls it holds
        }
        if (TakesFocus(c.kind)) {
            const bool tabStop = (c.styles & kStyleTabStop) != 0;
            control->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
            // Links each tab stop to the one before it, so the Tab key follows the template's
            // order. Controls without the style can still be focused with a click but are left out
            // of the chain.
            if (tabStop && previousStop != nullptr) {
                QWidget::setTabOrder(previousStop, control);
            }
            previousStop = tabStop ? control : previousStop;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            const int id = c.id;
            // The window is the context object, so the connection ends with it and no click
            // reaches the dialog afterwards. Check boxes are buttons as well and send OnCommand
            // with their id; edits and combo boxes send nothing.
            connect(button, &QAbstractButton::clicked, &window,
                    [&dialog, id] { dialog.OnCommand(id); });
        }
        // Static controls share one id, so they would overwrite each other in the map; they stay
        // unreachable by id.
        if (c.id != IDC_STATIC) {
            state.controls[c.id] = control;
        }
    }
}

void CQtWindowHost::PlaceWindow(const CDialog& dialog, QDialog& window, QWidget* owner) {
    if (owner != nullptr) {
        // An owned window opens centred on its owner, and whole on the owner's screen.
        QRect mine(QPoint(), window.size());
        mine.moveCenter(owner->frameGeometry().center());
        if (QScreen* screen = owner->screen()) {
            const QRect room = screen->availableGeometry();
            // QRect::right() is the last pixel inside, hence the + 1: on a screen area from 0 to
            // 1919, a window 400 wide may start at 1520 at most. The vertical bound works the same
            // way.
            mine.moveLeft(qBound(room.left(), mine.left(), room.right() + 1 - mine.width()));
            mine.moveTop(qBound(room.top(), mine.top(), room.bottom() + 1 - mine.height()));
        }
        window.move(mine.topLeft());
        return;
    }
    const DialogTemplate& t = dialog.Template();
    // Only the corner is used, so the size is passed as 0. The template's position counts from the
    // usable area of the primary screen, which leaves out panels and task bars.
    const QRect at = DialogUnitsToPixels(DialogBaseUnits(window.font()), t.x, t.y, 0, 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint origin = screen != nullptr ? screen->availableGeometry().topLeft() : QPoint();
    window.move(origin + at.topLeft());
}

// Walks the template, whose order is the tab order. If no enabled tab stop exists, the focus stays
// where it is.
void CQtWindowHost::FocusFirstTabStop(const CDialog& dialog) {
    const DialogTemplate& t = dialog.Template();
    for (size_t i = 0; i < t.controlCount; ++i) {
        QWidget* control = Control(dialog, t.controls[i].id);
        if ((t.controls[i].styles & kStyleTabStop) != 0 && control != nullptr &&
            control->isEnabled()) {
            control->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void CQtWindowHost::CancelOpenBoxes() {
    // Newest first, since the boxes' event loops are nested and the inner one has to return before
    // the outer can. Calling done only asks a loop to end; MessageBox takes the entry off the list
    // later, so the iteration is not disturbed.
    for (auto it = m_openBoxes.rbegin(); it != m_openBoxes.rend(); ++it) {
        it->box->done(it->hasCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    }
}

void CQtWindowHost::RequestEnd() {
    // Only the first request goes further. The flag is already set before the queued part runs, so
    // a MessageBox called in between answers without opening.
    if (m_endRequested.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Nested runs are cancelled before the end handler is called.
            CancelNestedRuns();
            if (m_onEnd) {
                m_onEnd();
            }
        },
        Qt::QueuedConnection);
}

CByteString CQtWindowHost::ControlText(const CDialog& dialog, int controlId) {
    QWidget* control = Control(dialog, controlId);
    QString text;
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        text = combo->currentText();
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        text = edit->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        text = button->text();
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        text = label->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        text = group->title();
    }
    return BytesFromText(text);
}

void CQtWindowHost::SetControlText(CDialog& dialog, int controlId, const char* text) {
    QWidget* control = Control(dialog, controlId);
    const QString value = TextFromBytes(text);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (combo->isEditable()) {
            combo->setEditText(value);
            combo->lineEdit()->setCursorPosition(0);
        } else {
            // A fixed list can show only one of its items: text that is not found gives index -1
            // and leaves the field empty. The list therefore has to be filled before the text is
            // set.
            combo->setCurrentIndex(
                combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive));
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(value);
        // Qt leaves the cursor at the end after setText; moving it to the start shows the
        // beginning of a text wider than the field.
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(value);
    }
}

void CQtWindowHost::SetControlTip(CDialog& dialog, int controlId, const char* text) {
    if (QWidget* control = Control(dialog, controlId)) {
        control->setToolTip(TextFromBytes(text));
    }
}

int CQtWindowHost::CheckState(const CDialog& dialog, int controlId) {
    auto* box = qobject_cast<QCheckBox*>(Control(dialog, controlId));
    if (box == nullptr) {
        return 0;
    }
    switch (box->checkState()) {
        case Qt::Checked:
            return 1;
        case Qt::PartiallyChecked:
            return 2;
        default:
            return 0;
    }
}

// Values other than 1 and 2 clear the box. Setting the state from code emits no clicked signal, so
// it does not come back as OnCommand.
void CQtWindowHost::SetCheckState(CDialog& dialog, int controlId, int state) {
    auto* box = qobject_cast<QCheckBox*>(Control(dialog, controlId));
    if (box == nullptr) {
        return;
    }
    box->setCheckState(state == 1   ? Qt::Checked
                       : state == 2 ? Qt::PartiallyChecked
                                    : Qt::Unchecked);
}

void CQtWindowHost::FocusControl(CDialog& dialog, int controlId) {
    QWidget* control = Control(dialog, controlId);
    if (control == nullptr) {
        return;
    }
    control->setFocus(Qt::OtherFocusReason);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // A box with a fixed list has no line edit and gives null here; it then gets the focus
        // without a selection.
        control = combo->lineEdit();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // With everything selected, the next typing replaces the old entry, as after a number that
        // CDataExchange has turned down.
        edit->selectAll();
    }
}

void CQtWindowHost::FillList(CDialog& dialog, int controlId,
                             const std::vector<CByteString>& items) {
    auto* combo = qobject_cast<QComboBox*>(Control(dialog, controlId));
    if (combo == nullptr) {
        return;
    }
    // Qt makes the first item added to an empty box the current one, which in an editable box also
    // puts it into the field. Text that should be shown instead has to be set after this.
    combo->clear();
    for (const CByteString& item : items) {
        combo->addItem(TextFromBytes(item.Text()));
    }
}

void CQtWindowHost::ShowWindow(CDialog& dialog, ShowCommand command) {
    QDialog* window = Window(dialog);
    if (window == nullptr) {
        return;
    }
    switch (command) {
        case ShowCommand::Hide:
            // A window withdrawn while iconic keeps the iconic hint, and X maps it iconic again
            // at the next show, where a window manager races the restore that follows (the
            // first tray click under openbox often left it iconic). Back to normal first, so
            // that a later show maps it as it should appear.
            if (window->isMinimized()) {
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            }
            window->hide();
            break;
        case ShowCommand::Show:
            window->show();
            break;
        case ShowCommand::Minimize:
            window->showMinimized();
            break;
        case ShowCommand::Restore: {
            // Outermost first, so that each comes over the one it belongs to; only the last,
            // which takes the input, is made the active one.
            std::vector<QDialog*> windows{window};
            for (CDialog* inside : RunsInside(dialog)) {
                if (QDialog* nested = Window(*inside)) {
                    windows.push_back(nested);
                }
            }
            // A box open over them takes the input before all.
            if (!m_openBoxes.empty()) {
                windows.push_back(m_openBoxes.back().box);
            }
            for (QDialog* each : windows) {
                each->showNormal();
                each->raise();
            }
            windows.back()->activateWindow();
            ActivateOnceMapped(windows.back());
            break;
        }
    }
}

// A window manager maps a shown window a little later, and may drop an activation asked for
// before that (under openbox the restored window then came back without the keyboard, so
// Enter went nowhere). Ask again for a short while until the window is the active one.
void CQtWindowHost::ActivateOnceMapped(QDialog* window) {
    QPointer<QDialog> target(window);
    // The four delays all count from now, not from one another. A try does nothing once the window
    // is active, hidden or minimized, and pending ones are dropped when the window is deleted.
    for (const int delayMs : {50, 150, 400, 1000}) {
        QTimer::singleShot(delayMs, window, [target] {
            if (target != nullptr && target->isVisible() && !target->isMinimized() &&
                !target->isActiveWindow()) {
                target->raise();
                target->activateWindow();
            }
        });
    }
}

void CQtWindowHost::FocusWindow(CDialog& dialog) {
    if (!m_openBoxes.empty()) {
        m_openBoxes.back().box->activateWindow();  // it keeps its own focus on its buttons
        return;
    }
    const std::vector<CDialog*> inside = RunsInside(dialog);
    ActivateWindow(inside.empty() ? dialog : *inside.back());
}

void CQtWindowHost::ActivateWindow(CDialog& dialog) {
    QDialog* window = Window(dialog);
    if (window == nullptr) {
        return;
    }
    window->activateWindow();
    // As a dialog's activation does: the control that had the focus gets it back, else the
    // first tab stop. Never the window itself, where Enter would become the OK command.
    QWidget* last = window->focusWidget();
    if (last != nullptr && last != window && last->isEnabled() &&
        (last->focusPolicy() & Qt::TabFocus) != 0) {
        last->setFocus(Qt::ActiveWindowFocusReason);
    } else {
        FocusFirstTabStop(dialog);
    }
}

const QIcon& CQtWindowHost::IconFor(const IconImage& image) {
    // The cache is keyed by the address of the image, not its content, so an image must stay in
    // place and unchanged as long as the host uses it.
    auto it = m_icons.find(&image);
    if (it == m_icons.end()) {
        QIcon icon;
        for (const char* const* xpm : {image.large, image.small}) {
            if (xpm != nullptr) {
                icon.addPixmap(QPixmap(xpm));
            }
        }
        it = m_icons.emplace(&image, icon).first;
    }
    return it->second;
}

void CQtWindowHost::SetWindowIcon(CDialog& dialog, const IconImage& icon) {
    if (QDialog* window = Window(dialog)) {
        window->setWindowIcon(IconFor(icon));
    }
}

void CQtWindowHost::StartWakeTimer(int delayMs) {
    // Starting a timer that is already running restarts it, so there is one pending wake-up at
    // most and the latest delay counts.
    m_wake->start(delayMs);
}

void CQtWindowHost::StopWakeTimer() {
    m_wake->stop();
}

void CQtWindowHost::PostWakeRequest() {
    // The queued call makes this usable from other threads: OnWakeRequest runs later in the host's
    // own thread. Requests are not merged, so each one gives its own call.
    QMetaObject::invokeMethod(
        this, [this] { OnWakeRequest(); }, Qt::QueuedConnection);
}

int CQtWindowHost::RunBox(CDialog* owner, const char* text, const char* caption,
                          BoxButtons buttons) {
    QWidget* ownerWindow = owner != nullptr ? Window(*owner) : nullptr;
    QMessageBox box(ownerWindow);
    if (ownerWindow != nullptr) {
        box.setWindowModality(Qt::WindowModal);
    }
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QString::fromUtf8(caption != nullptr ? caption : ApplicationName()));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(text));
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* cancel =
        buttons == BoxButtons::OkCancel ? box.addButton(QMessageBox::Cancel) : nullptr;
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel != nullptr ? cancel : ok);
    m_openBoxes.push_back({&box, cancel != nullptr});
    const int answer = box.exec();
    m_openBoxes.pop_back();
    const bool cancelled =
        cancel != nullptr && (box.clickedButton() == cancel || answer == QMessageBox::Cancel);
    return cancelled ? IDCANCEL : IDOK;
}

bool CQtWindowHost::ShowTrayIcon(TrayAction action, const TrayIconRecord& record) {
    const TrayKey key{record.window, record.id};
    // An unknown key gets a null entry here. Deleting an icon that was never shown is therefore
    // harmless, and any other action on an unknown key creates the icon.
    QSystemTrayIcon*& icon = m_trayIcons[key];
    if (action == TrayAction::Delete) {
        delete icon;
        m_trayIcons.erase(key);
        return true;
    }
    if (icon == nullptr) {
        icon = new QSystemTrayIcon(this);
        connect(icon, &QSystemTrayIcon::activated, this,
                [this, key](QSystemTrayIcon::ActivationReason reason) {
                    switch (reason) {
                        case QSystemTrayIcon::Trigger:
                            ForwardTrayClick(key, kMouseLeftDown);
                            break;
                        case QSystemTrayIcon::Context:
                            ForwardTrayClick(key, kMouseRightDown);
                            break;
                        case QSystemTrayIcon::DoubleClick:
                            ForwardTrayClick(key, kMouseLeftDoubleClick);
                            break;
                        case QSystemTrayIcon::MiddleClick:
                            ForwardTrayClick(key, kMouseMiddleDown);
                            break;
                        default:
                            break;
                    }
                });
    }
    // Only the parts named by the flags are changed, so an update of the tip alone keeps the icon
    // picture.
    if ((record.flags & kTrayFlagIcon) != 0 && record.icon != nullptr) {
        icon->setIcon(IconFor(*record.icon));
    }
    if ((record.flags & kTrayFlagTip) != 0) {
        // The length is bounded because a tip that fills all kTrayTipSize bytes has no terminator.
        icon->setToolTip(
            QString::fromUtf8(record.tip, static_cast<int>(qstrnlen(record.tip, kTrayTipSize))));
    }
    icon->show();
    return true;
}

void CQtWindowHost::ForwardTrayClick(const TrayKey& key, int mouseMessage) {
    const TrayIconRecord* record = TrayIconOf(*key.first, key.second);
    CDialog* dialog = LiveDialog(key.first);
    if (record != nullptr && dialog != nullptr && (record->flags & kTrayFlagMessage) != 0 &&
        record->callbackMessage != 0) {
        // The handler gets the tray id as wParam and the mouse code as lParam; its result is
        // dropped. A record without kTrayFlagMessage, or with callback message 0, sends nothing.
        dialog->OnMessage(record->callbackMessage, key.second, mouseMessage);
    }
}

QSystemTrayIcon* CQtWindowHost::TrayIcon(const CDialog& dialog, uint32_t trayId) const {
    auto it = m_trayIcons.find({&dialog, trayId});
    return it == m_trayIcons.end() ? nullptr : it->second;
}

bool CQtWindowHost::TrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}
