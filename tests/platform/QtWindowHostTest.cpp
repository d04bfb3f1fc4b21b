// The Qt window host under the offscreen platform: windows built from a template, input
// turned into commands, timers and notices from other threads, boxes, nested runs, tray.
#include "platform/QtWindowHost.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "platform/Dialog.h"

namespace {

// The order is part of the fixture: OK comes first and so must get the first focus, and
// TabOrderIsTemplateOrder expects the stops exactly as listed here. The label and the group box
// share IDC_STATIC, so they can't be looked up by id, and button 103 is the one push button whose
// command leaves the run open.
const ControlTemplate kProbeControls[] = {
    {IDOK, ControlKind::PushButton, "OK", 10, 10, 50, 14, kStyleTabStop},
    {IDCANCEL, ControlKind::PushButton, "Отмена", 10, 30, 50, 14, kStyleTabStop},
    {100, ControlKind::Edit, "", 70, 10, 60, 14,
     kStyleTabStop | kStyleDigitsOnly | kStyleStaticEdge},
    {101, ControlKind::Edit, "", 70, 30, 60, 14, kStyleTabStop | kStyleDisabled | kStyleStaticEdge},
    {IDC_STATIC, ControlKind::StaticText, "метка", 10, 50, 40, 8, kStyleGroup},
    {102, ControlKind::CheckBox, "флаг", 70, 50, 60, 10,
     kStyleTabStop | kStyleAutoCheck | kStyleLeftText},
    {IDC_STATIC, ControlKind::GroupBox, "RS232", 5, 3, 140, 70, kStyleCentred},
    {103, ControlKind::PushButton, "Go", 10, 62, 50, 14, kStyleTabStop | kStyleMultiLine},
};
// The size 150 by 80 is in dialog units, which the tests convert through the window's own font
// before comparing. std::size keeps the control count right when a row is added to the array.
const DialogTemplate kProbeDialog = {700,
                                     "Проба",
                                     0,
                                     0,
                                     150,
                                     80,
                                     kDialogPopup | kDialogCaption | kDialogSysMenu,
                                     kDialogExAppWindow,
                                     "MS Sans Serif",
                                     8,
                                     kProbeControls,
                                     std::size(kProbeControls)};

// A drop-down that takes any text, and one with a fixed list.
const ControlTemplate kComboControls[] = {
    {IDOK, ControlKind::PushButton, "OK", 10, 10, 50, 14, kStyleTabStop},
    {200, ControlKind::ComboBox, "", 70, 10, 63, 14,
     kStyleTabStop | kStyleAutoHScroll | kStyleEditable},
    {201, ControlKind::ComboBox, "", 70, 30, 40, 14, kStyleTabStop},
    {100, ControlKind::Edit, "", 70, 50, 60, 14, kStyleTabStop},
};
// Control 200 can be typed into because it carries kStyleEditable; 201 lacks that flag and so
// takes only what its list holds. Both lists start empty, since the template carries no items.
const DialogTemplate kComboDialog = {701,
                                     "Списки",
                                     0,
                                     0,
                                     150,
                                     80,
                                     kDialogPopup | kDialogCaption | kDialogSysMenu,
                                     kDialogExAppWindow,
                                     "MS Sans Serif",
                                     8,
                                     kComboControls,
                                     std::size(kComboControls)};

// An XPM picture of 2 by 2 pixels with one colour and one character per pixel; the dot stands for
// cyan.
const char* const kDotXpm[] = {"2 2 1 1", ". c #00FFFF", "..", ".."};
const IconImage kDotIcon = {128, kDotXpm, kDotXpm};

// A dialog that records what reaches its handlers; hooks let a test act inside them.
class CProbeDialog : public CDialog {
public:
    // The template defaults to the probe dialog; the drop-down tests pass kComboDialog instead,
    // with a null parent in between.
    explicit CProbeDialog(IWindowHost& host, CDialog* parent = nullptr,
                          const DialogTemplate& t = kProbeDialog)
        : CDialog(host, t, parent) {}

    // The base class runs first, so the hook finds the dialog initialised. The hook may already
    // call EndModal here, before the window has been shown.
    int OnInitDialog() override {
        CDialog::OnInitDialog();
        if (onInit) {
            onInit();
        }
        return 1;
    }
    // The id is recorded before the hook runs, and the base class gets it last. A hook that opens
    // a nested run therefore delays the base handling until that run has ended, while the id is
    // already in the list.
    void OnCommand(int id) override {
        commands.push_back(id);
        if (onCommand) {
            onCommand(id);
        }
        CDialog::OnCommand(id);
    }
    // The id goes into the list before the hook is called, so a hook reading timers.size() sees
    // the current tick counted: 1 on the first, 3 on the third.
    void OnTimer(int id) override {
        timers.push_back(id);
        timerThreads.push_back(std::this_thread::get_id());
        if (onTimer) {
            onTimer(id);
        }
    }
    // A notice ends the run with its own code, so a test can read the code from the result of
    // RunModal as well as from the list.
    void OnNotice(int code) override {
        notices.push_back(code);
        noticeThreads.push_back(std::this_thread::get_id());
        EndDialog(code);
    }
    // Each message is kept with both parameters, so that a test can check the order and the
    // content of the tray reports afterwards.
    int64_t OnMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
        messages.push_back({message, wParam, lParam});
        return 0;
    }
    // Counted rather than flagged, so that a second call for the same run would show.
    void OnDestroy() override { ++destroyed; }

    struct Message {
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    };
    // Each hook is tested before its call, because calling an empty std::function throws.
    std::function<void()> onInit;
    std::function<void(int)> onCommand;
    std::function<void(int)> onTimer;
    std::vector<int> commands, timers, notices;
    // These grow in step with timers and notices: entry i is the thread that delivered entry i of
    // the other list.
    std::vector<std::thread::id> timerThreads, noticeThreads;
    std::vector<Message> messages;
    int destroyed = 0;
};

class QtWindowHostTest : public ::testing::Test {
protected:
    // Runs the dialog; the script runs once the window is up. A run left open is ended by a
    // generous guard and fails the test.
    int RunScripted(CDialog& dialog, const std::function<void()>& script) {
        // RunModal blocks, so the script has to be queued before it. A timer of 0 ms fires only
        // once an event loop turns, which is the one inside RunModal. Both timers are locals, so a
        // guard that was not needed dies on return and can't hit a later run.
        QTimer start;
        QTimer guard;
        start.setSingleShot(true);
        guard.setSingleShot(true);
        QObject::connect(&start, &QTimer::timeout, script);
        bool timedOut = false;
        // Nested runs go first: a box or inner dialog still open sits above the dialog on the call
        // stack, and the outer run can't return before it has. The result -99 matches no value a
        // test expects.
        QObject::connect(&guard, &QTimer::timeout, [&] {
            timedOut = true;
            m_host.CancelNestedRuns();
            m_host.EndModal(dialog, -99);
        });
        start.start(0);
        guard.start(20000);
        const int result = m_host.RunModal(dialog);
        EXPECT_FALSE(timedOut) << "the run was left open";
        return result;
    }

    // Acts on the next message box once it is open.
    void WhenBoxOpens(const std::function<void(QMessageBox&)>& act) {
        // Drops the action of an earlier call; otherwise both the old and the new one would run on
        // the next box.
        m_boxPoll.disconnect();
        QObject::connect(&m_boxPoll, &QTimer::timeout, [this, act] {
            // The cast yields null while no modal widget is open, or while it is one of another
            // kind, such as an inner dialog. The poll then simply goes on.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Stopped before acting, since the action may let events through and a further
                // tick would act on the same box again.
                m_boxPoll.stop();
                act(*box);
            }
        });
        m_boxPoll.start(5);
    }

    template <typename T>
    T* ControlAs(const CDialog& dialog, int id) {
        // Null when the control exists but is of another class, so a test can use this to check
        // which widget a template row became.
        return qobject_cast<T*>(m_host.Control(dialog, id));
    }

    // Declared before the dialog, which keeps a reference to it: members are destroyed in reverse
    // order, so the host outlives the dialog.
    CQtWindowHost m_host{"corvinetta"};
    CProbeDialog m_dialog{m_host};
    QTimer m_boxPoll;
};

// Runs an event loop for a while (QTest::qWait sleeps between its passes).
void Dispatch(int milliseconds) {
    // Blocks the caller but keeps delivering timers and queued events, so the host's work goes on
    // during the wait.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(DialogUnitsTest, ConvertAsTheOriginalSystemRoundsThem) {
    struct Case {
        const char* name;
        QSize base;
        QRect units;
        QRect pixels;
    };
    // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
    // height. In the second case x is 165 * 6 / 4 = 247.5, giving 248, and y is 29 * 13 / 8 =
    // 47.125, giving 47.
    const Case cases[] = {
        {"whole", QSize(8, 16), QRect(4, 8, 40, 16), QRect(8, 16, 80, 32)},
        {"halves round up", QSize(6, 13), QRect(165, 29, 57, 28), QRect(248, 47, 86, 46)},
        {"below a half rounds down", QSize(7, 15), QRect(1, 1, 1, 1), QRect(2, 2, 2, 2)},
        {"zero", QSize(6, 13), QRect(0, 0, 0, 0), QRect(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Width and height are rounded by themselves, not taken from rounded edges. With base 6, x
        // 165 and width 57 give 248 and 86, so the right side lies at 334, while converting the
        // edge 222 directly would give 333.
        EXPECT_EQ(DialogUnitsToPixels(c.base, c.units.x(), c.units.y(), c.units.width(),
                                      c.units.height()),
                  c.pixels);
    }
}

// The text holds 52 letters but is divided by 26, so the local value is twice the mean width, and
// adding one before halving rounds it. A total of 338 pixels gives 13, then (13 + 1) / 2 = 7 for a
// mean of 6.5.
TEST(DialogUnitsTest, BaseUnitsComeFromTheDialogFont) {
    const QFont font = DialogFont(kProbeDialog);
    EXPECT_EQ(font.pointSize(), 8);
    const QSize base = DialogBaseUnits(font);
    const QFontMetrics metrics(font);
    EXPECT_EQ(base.height(), metrics.height());
    // The rounded half of the average Latin letter width.
    const int average = metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyz"
                                                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ")) /
                        26;
    EXPECT_EQ(base.width(), (average + 1) / 2);
    EXPECT_GT(base.width(), 0);
}

TEST_F(QtWindowHostTest, TheWindowIsBuiltFromItsTemplate) {
    // The checks sit in the script because the window exists only while RunModal is running.
    RunScripted(m_dialog, [&] {
        QDialog* window = m_host.Window(m_dialog);
        // A failed ASSERT leaves only the lambda, not the test. EndModal is then skipped and the
        // guard of RunScripted ends the run.
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Проба"));
        EXPECT_TRUE(window->isVisible());
        // The base is taken from the window's actual font, so the expected pixels hold whatever
        // fonts the machine has.
        const QSize base = DialogBaseUnits(window->font());
        EXPECT_EQ(window->size(), DialogUnitsToPixels(base, 0, 0, 150, 80).size());
        for (const ControlTemplate& c : kProbeControls) {
            // Two rows share this id, so a lookup would be ambiguous; they are checked by widget
            // class further down.
            if (c.id == IDC_STATIC) {
                continue;
            }
            SCOPED_TRACE(c.id);
            QWidget* control = m_host.Control(m_dialog, c.id);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->geometry(), DialogUnitsToPixels(base, c.x, c.y, c.width, c.height));
            EXPECT_EQ(control->isEnabled(), (c.styles & kStyleDisabled) == 0);
            EXPECT_EQ(QString::fromUtf8(m_host.ControlText(m_dialog, c.id).Text()),
                      QString::fromUtf8(c.caption));
        }
        EXPECT_NE(ControlAs<QLineEdit>(m_dialog, 100), nullptr);
        // kStyleLeftText puts the caption to the left of the box, which Qt does by laying the
        // check box out from right to left.
        EXPECT_EQ(ControlAs<QCheckBox>(m_dialog, 102)->layoutDirection(), Qt::RightToLeft);
        auto groups = window->findChildren<QGroupBox*>();
        ASSERT_EQ(groups.size(), 1);
        EXPECT_EQ(groups[0]->alignment(), Qt::AlignHCenter);
        EXPECT_EQ(window->findChildren<QLabel*>().size(), 1);
        // QDialog clicks a default button on Enter, and a push button in a dialog is autoDefault
        // unless told otherwise. Left on, that could answer Enter with a button other than the one
        // the host's own key handling picks.
        for (auto* button : window->findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->autoDefault() || button->isDefault());
        }
        // The first tab stop has the focus.
        EXPECT_EQ(window->focusWidget(), m_host.Control(m_dialog, IDOK));
        m_host.EndModal(m_dialog, 5);
    });
}

TEST_F(QtWindowHostTest, TabOrderIsTemplateOrder) {
    RunScripted(m_dialog, [&] {
        // Control 101 is listed although it is disabled, because TabOrder looks at the focus
        // policy and not at whether the control is enabled.
        EXPECT_EQ(TabOrder(m_host, m_dialog),
                  (std::vector<int>{IDOK, IDCANCEL, 100, 101, 102, 103}));
        m_host.EndModal(m_dialog, 0);
    });
}

TEST_F(QtWindowHostTest, InputBecomesTheDialogsCommands) {
    // A result of 0 marks input that must not end the run; the test then ends it itself. For the
    // other cases the run has to end through the command alone.
    struct Case {
        const char* name;
        std::function<void(CQtWindowHost&, CDialog&)> act;
        std::vector<int> commands;
        int result;
    };
    // QAbstractButton is the common base of push buttons and check boxes, so one helper serves
    // both.
    auto button = [](CQtWindowHost& host, CDialog& d, int id) {
        return qobject_cast<QAbstractButton*>(host.Control(d, id));
    };
    const Case cases[] = {
        {"a click on a button",
         [&](CQtWindowHost& h, CDialog& d) {
             QTest::mouseClick(button(h, d, 103), Qt::LeftButton);
         },
         {103},
         0},
        {"a click on OK",
         [&](CQtWindowHost& h, CDialog& d) { button(h, d, IDOK)->click(); },
         {IDOK},
         IDOK},
        {"Esc",
         [](CQtWindowHost& h, CDialog& d) { QTest::keyClick(h.Control(d, 100), Qt::Key_Escape); },
         {IDCANCEL},
         IDCANCEL},
        {"the close command",
         [](CQtWindowHost& h, CDialog& d) { h.Window(d)->close(); },
         {IDCANCEL},
         IDCANCEL},
        {"Enter in an edit field",
         [](CQtWindowHost& h, CDialog& d) { QTest::keyClick(h.Control(d, 100), Qt::Key_Return); },
         {IDOK},
         IDOK},
        {"Enter on a button with the focus",
         [&](CQtWindowHost& h, CDialog& d) {
             // Focus decides here: the same key in the edit field gives IDOK, while on this button
             // it must press the button and give 103.
             button(h, d, 103)->setFocus();
             QTest::keyClick(h.Control(d, 103), Qt::Key_Enter, Qt::KeypadModifier);
         },
         {103},
         0},
        {"a click on the check box",
         [&](CQtWindowHost& h, CDialog& d) { button(h, d, 102)->click(); },
         {102},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, so that the recorded commands start empty and the destroy
        // count covers a single run.
        CProbeDialog dialog(m_host);
        const int result = RunScripted(dialog, [&] {
            c.act(m_host, dialog);
            // The run is ended by hand only if the window is still there and the commands are the
            // expected ones. Wrong commands leave it open, so the guard reports that case too.
            if (m_host.Window(dialog) != nullptr && dialog.commands == c.commands &&
                c.result == 0) {
                m_host.EndModal(dialog, 0);
            }
        });
        EXPECT_EQ(dialog.commands, c.commands);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(dialog.destroyed, 1);
    }
}

TEST_F(QtWindowHostTest, FieldsTakeTextsChecksAndFocus) {
    RunScripted(m_dialog, [&] {
        m_host.SetControlText(m_dialog, 100, "-15");
        EXPECT_STREQ(m_host.ControlText(m_dialog, 100).Text(), "-15");
        // A digits-only field shows what the program puts in but takes digits only from the
        // keyboard.
        auto* edit = ControlAs<QLineEdit>(m_dialog, 100);
        edit->clear();
        // The letter, the minus sign and the space are dropped one by one and the digits around
        // them still arrive, leaving 123.
        QTest::keyClicks(edit, "1a-2 3");
        EXPECT_STREQ(m_host.ControlText(m_dialog, 100).Text(), "123");
        for (int state : {1, 2, 0}) {
            m_host.SetCheckState(m_dialog, 102, state);
            EXPECT_EQ(m_host.CheckState(m_dialog, 102), state);
        }
        // The grey state is shown, but clicks only toggle between checked and unchecked.
        auto* box = ControlAs<QCheckBox>(m_dialog, 102);
        // A tristate QCheckBox left to itself steps through all three states. Here the first click
        // turns grey into checked, and from then on the box alternates: 1, 0, 1, 0.
        m_host.SetCheckState(m_dialog, 102, 2);
        std::vector<int> clicked;
        for (int i = 0; i < 4; ++i) {
            box->click();
            clicked.push_back(m_host.CheckState(m_dialog, 102));
        }
        EXPECT_EQ(clicked, (std::vector<int>{1, 0, 1, 0}));
        m_host.FocusControl(m_dialog, 100);
        EXPECT_EQ(m_host.Window(m_dialog)->focusWidget(), edit);
        // Giving a field the focus through the host also selects its whole text, so that typing
        // replaces it.
        EXPECT_EQ(edit->selectedText(), QStringLiteral("123"));
        // Bytes that are not UTF-8 come back as they were set, and after an edit every byte
        // that was not deleted stays.
        const char* const texts[] = {"/dev/port\xE9", "\xC3\x28\xFF-\xED\xA0\x80\xF0\x9F",
                                     "порт \xF0\x9F\x98\x80"};
        for (const char* bytes : texts) {
            m_host.SetControlText(m_dialog, 100, bytes);
            // Compared as std::string, byte for byte, so a single byte turned into a replacement
            // character would fail.
            EXPECT_EQ(std::string(m_host.ControlText(m_dialog, 100).Text()), bytes);
        }
        m_host.SetControlText(m_dialog, 100, "/dev/port\xE9");
        // Moves the cursor behind the last character with nothing selected, so that the typed
        // digit is appended and replaces nothing.
        edit->end(false);
        QTest::keyClicks(edit, "7");
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // 7 would become part of it.
        EXPECT_EQ(std::string(m_host.ControlText(m_dialog, 100).Text()),
                  "/dev/port\xE9"
                  "7");
        m_host.SetControlText(m_dialog, 103, "0 : 1");
        EXPECT_STREQ(m_host.ControlText(m_dialog, 103).Text(), "0 : 1");
        m_host.EndModal(m_dialog, 0);
    });
}

std::vector<std::string> ItemsOf(QComboBox* combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i) {
        items.push_back(combo->itemText(i).toStdString());
    }
    return items;
}

TEST_F(QtWindowHostTest, AnEditableDropDownOffersItsListAndTakesTypedTextAsItStands) {
    CProbeDialog dialog(m_host, nullptr, kComboDialog);
    const int result = RunScripted(dialog, [&] {
        auto* combo = ControlAs<QComboBox>(dialog, 200);
        ASSERT_NE(combo, nullptr);
        EXPECT_TRUE(combo->isEditable());
        const QSize base = DialogBaseUnits(m_host.Window(dialog)->font());
        EXPECT_EQ(combo->geometry(), DialogUnitsToPixels(base, 70, 10, 63, 14));
        // The text set before the list is filled stays, also when the list is filled again.
        m_host.SetControlText(dialog, 200, "COM1:");
        // By default QComboBox selects its first item when an empty list is filled, which would
        // overwrite the field. The host has to carry the text across, even though COM1: is in
        // neither list.
        m_host.SetControlItems(dialog, 200, {"/dev/ttyUSB0", "/dev/ttyS0"});
        m_host.SetControlItems(dialog, 200, {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"});
        EXPECT_EQ(ItemsOf(combo),
                  (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"}));
        EXPECT_STREQ(m_host.ControlText(dialog, 200).Text(), "COM1:");
        // Typing the start of an item completes nothing, and Enter adds nothing to the list.
        m_host.FocusControl(dialog, 200);
        EXPECT_EQ(combo->lineEdit()->selectedText(), QStringLiteral("COM1:"));
        combo->lineEdit()->clear();
        QTest::keyClicks(combo, "/dev/tty");
        // An editable QComboBox normally completes inline; an item starting with the typed text
        // would then leave more in the field than was typed.
        EXPECT_STREQ(m_host.ControlText(dialog, 200).Text(), "/dev/tty");
        // Picking an item from the list puts its name into the field.
        combo->setCurrentIndex(2);
        // Indexes count from 0, so 2 is the third item of the list set last.
        EXPECT_STREQ(m_host.ControlText(dialog, 200).Text(), "/dev/ttyACM0");
        // Bytes that are not UTF-8 come back as they were, from the list and from the field.
        m_host.SetControlItems(dialog, 200, {"/dev/port\xE9"});
        combo->setCurrentIndex(0);
        EXPECT_EQ(std::string(m_host.ControlText(dialog, 200).Text()), "/dev/port\xE9");
        m_host.SetControlText(dialog, 200, "COM\xC1:");
        EXPECT_EQ(std::string(m_host.ControlText(dialog, 200).Text()), "COM\xC1:");
        m_host.FocusControl(dialog, 200);
        // This key press is what ends the run, so the script needs no EndModal. The single IDOK
        // checked below also shows that typing, picking and refilling sent no commands.
        QTest::keyClick(combo, Qt::Key_Return);  // Enter in the field is the OK command
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.commands, std::vector<int>{IDOK});
}

TEST_F(QtWindowHostTest, AFixedListShowsOnlyItsItemsAndTheListFillsOnlyDropDowns) {
    CProbeDialog dialog(m_host, nullptr, kComboDialog);
    RunScripted(dialog, [&] {
        auto* combo = ControlAs<QComboBox>(dialog, 201);
        ASSERT_NE(combo, nullptr);
        EXPECT_FALSE(combo->isEditable());
        m_host.SetControlItems(dialog, 201, {"none", "odd", "even"});
        // The fill must not choose the first item by itself, as QComboBox would by default.
        EXPECT_STREQ(m_host.ControlText(dialog, 201).Text(), "") << "nothing chosen yet";
        struct Case {
            const char* set;
            const char* shown;
        };
        // The rows build on each other. "EVEN" comes while "even" is chosen and must clear the
        // choice, so matching is case-sensitive and a miss does not keep the old item. The last
        // row leaves "odd" chosen for the refill that follows.
        const Case cases[] = {{"even", "even"}, {"EVEN", ""}, {"space", ""}, {"odd", "odd"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.set);
            m_host.SetControlText(dialog, 201, c.set);
            EXPECT_STREQ(m_host.ControlText(dialog, 201).Text(), c.shown);
        }
        // A new list keeps the chosen item where it still holds it.
        m_host.SetControlItems(dialog, 201, {"odd", "mark"});
        EXPECT_STREQ(m_host.ControlText(dialog, 201).Text(), "odd");
        // The chosen "odd" is missing from this list, so the choice becomes empty instead of
        // moving to another item.
        m_host.SetControlItems(dialog, 201, {"mark", "space"});
        EXPECT_STREQ(m_host.ControlText(dialog, 201).Text(), "");
        combo->setCurrentIndex(1);
        EXPECT_STREQ(m_host.ControlText(dialog, 201).Text(), "space");
        // An edit field has no list.
        m_host.SetControlText(dialog, 100, "7");
        // The call on an edit field has to be ignored; the text set just before shows that it
        // changed nothing.
        m_host.SetControlItems(dialog, 100, {"x"});
        EXPECT_STREQ(m_host.ControlText(dialog, 100).Text(), "7");
        EXPECT_EQ(TabOrder(m_host, dialog), (std::vector<int>{IDOK, 200, 201, 100}));
        m_host.EndModal(dialog, 0);
    });
}

TEST_F(QtWindowHostTest, AHiddenWindowKeepsItsRunAndABoxClosedMeanwhileEndsNothing) {
    // Declared outside the script, because it fires 50 ms later, when the script has long
    // returned; a local of the lambda would be gone by then.
    QTimer later;
    later.setSingleShot(true);
    const int result = RunScripted(m_dialog, [&] {
        m_host.ShowWindow(m_dialog, ShowCommand::Minimize);
        m_host.ShowWindow(m_dialog, ShowCommand::Hide);
        // Hiding a QDialog ends its exec() loop, and by default Qt quits when the last visible
        // window closes. The hidden dialog followed by a closing box covers both ways in which the
        // run could end too early.
        EXPECT_FALSE(m_host.Window(m_dialog)->isVisible());
        // A box of its own, as the serial port's are: the only window that is shown.
        WhenBoxOpens([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        EXPECT_EQ(m_host.MessageBox(nullptr, "text", "Error", BoxButtons::Ok), IDOK);
        QObject::connect(&later, &QTimer::timeout, [&] {
            // Reached only if the run has outlived the box. The window was minimised and then
            // hidden, so it takes Show to bring it back and Restore to undo the minimising.
            ASSERT_NE(m_host.Window(m_dialog), nullptr);
            m_host.ShowWindow(m_dialog, ShowCommand::Show);
            m_host.ShowWindow(m_dialog, ShowCommand::Restore);
            EXPECT_TRUE(m_host.Window(m_dialog)->isVisible());
            EXPECT_FALSE(m_host.Window(m_dialog)->isMinimized());
            m_host.EndModal(m_dialog, 7);
        });
        later.start(50);
    });
    EXPECT_EQ(result, 7);
}

TEST_F(QtWindowHostTest, ATimerArmedOnAnotherThreadFiresOnTheUserInterfaceThread) {
    m_dialog.onTimer = [&](int id) {
        // The timer repeats every 10 ms until it is killed; stopping it on the first tick keeps
        // the list at one entry.
        m_host.KillTimer(m_dialog, id);
        m_host.EndModal(m_dialog, 1);
    };
    RunScripted(m_dialog, [&] {
        // The join blocks the user interface thread, so SetTimer must return to the worker without
        // waiting for that thread; a blocking hand-over would deadlock here.
        std::thread worker([&] { EXPECT_TRUE(m_host.SetTimer(m_dialog, 2, 10)); });
        worker.join();
    });
    EXPECT_EQ(m_dialog.timers, std::vector<int>{2});
    ASSERT_EQ(m_dialog.timerThreads.size(), 1u);
    EXPECT_EQ(m_dialog.timerThreads[0], std::this_thread::get_id());
}

// A worker arms a timer over and over while this thread dispatches, the timer falling due
// meanwhile; once the worker has been joined, a cancel wins over every request it made, those
// whose wake-up is still on its way to this thread included.
TEST_F(QtWindowHostTest, ACancelAfterJoiningTheWorkerWinsOverEveryRequestItMade) {
    // The flag and the counters need no lock, as the handler and the script both run on the user
    // interface thread. Only the stop flag is shared with the worker.
    bool cancelled = false;
    int firedAfterCancel = 0;
    int fired = 0;
    m_dialog.onTimer = [&](int) {
        ++fired;
        firedAfterCancel += cancelled ? 1 : 0;
    };
    RunScripted(m_dialog, [&] {
        // Whether a wake-up is still in flight at the join is a matter of timing, so the race is
        // tried 20 times.
        for (int round = 0; round < 20; ++round) {
            std::atomic<bool> stop{false};
            std::thread worker([&] {
                // Arming again restarts the count: a pause lets it fall due between two.
                while (!stop) {
                    m_host.SetTimer(m_dialog, 2, 1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
                // This request comes after the loop, right before the thread ends, so its wake-up
                // is likely to be still pending when the join returns.
                m_host.SetTimer(m_dialog, 2, 1);  // as a pass asks for a restart as it ends
            });
            Dispatch(10);
            stop = true;
            worker.join();
            // The join orders this call after every SetTimer of the worker. The host must let the
            // later cancel win even where the wake-up of an earlier request is delivered only
            // afterwards.
            m_host.KillTimer(m_dialog, 2);
            cancelled = true;
            Dispatch(20);  // many intervals: a request that outlived the cancel would fire
            // Reset before the next worker starts, whose ticks are legitimate and must not be
            // counted as late.
            cancelled = false;
        }
        m_host.EndModal(m_dialog, 0);
    });
    EXPECT_EQ(firedAfterCancel, 0);
    // Without a single tick the check above would pass without having tested anything.
    EXPECT_GT(fired, 0) << "the timer never fell due while the worker armed it";
}

TEST_F(QtWindowHostTest, TimersGoOnUnderANestedRunAndEndWithTheWindow) {
    m_dialog.onTimer = [&](int id) {
        // The first tick stays inside its handler while the box is open, and later ticks may
        // arrive in the box's own loop. The second does nothing, the third stops the timer and
        // ends the run with 3.
        if (m_dialog.timers.size() == 1) {
            // A box opened by a timer: the same timer keeps falling due beneath it.
            WhenBoxOpens([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
            m_host.MessageBox(&m_dialog, "?", "ИНФОРМАЦИЯ", BoxButtons::OkCancel);
        } else if (m_dialog.timers.size() == 3) {
            m_host.KillTimer(m_dialog, id);
            m_host.EndModal(m_dialog, 3);
        }
    };
    EXPECT_EQ(RunScripted(m_dialog, [&] { m_host.SetTimer(m_dialog, 1, 5); }), 3);
    EXPECT_EQ(m_dialog.timers, (std::vector<int>{1, 1, 1}));
    // The run is over and its window gone, so the host has nothing to attach a timer to and must
    // refuse.
    EXPECT_FALSE(m_host.SetTimer(m_dialog, 1, 5)) << "a dialog without a window takes no timer";
}

TEST_F(QtWindowHostTest, ANoticePostedOnAnotherThreadArrivesOnTheUserInterfaceThread) {
    const int result = RunScripted(m_dialog, [&] {
        // As the join holds up the user interface thread, the notice can only be queued here. It
        // is delivered once the script has returned, and its handler ends the run with 42.
        std::thread worker([&] { m_host.PostNotice(m_dialog, 42); });
        worker.join();
    });
    EXPECT_EQ(result, 42);
    ASSERT_EQ(m_dialog.noticeThreads.size(), 1u);
    EXPECT_EQ(m_dialog.noticeThreads[0], std::this_thread::get_id());
}

TEST_F(QtWindowHostTest, BoxesHaveOnlyTheButtonsAskedForAndNoIcon) {
    struct Case {
        const char* name;
        const char* caption;
        BoxButtons buttons;
        bool pressEscape;
        QString expectedTitle;
        int expectedButtons;
        int answer;
    };
    // With no caption the title is the name given to the host's constructor. Esc answers OK where
    // that is the only button, and Cancel where there are two.
    const Case cases[] = {
        {"OK without a caption", nullptr, BoxButtons::Ok, false, "corvinetta", 1, IDOK},
        {"OK by Esc", "Error", BoxButtons::Ok, true, "Error", 1, IDOK},
        {"Cancel by Esc", "ИНФОРМАЦИЯ", BoxButtons::OkCancel, true, QString::fromUtf8("ИНФОРМАЦИЯ"),
         2, IDCANCEL},
        {"OK of two", "ИНФОРМАЦИЯ", BoxButtons::OkCancel, false, QString::fromUtf8("ИНФОРМАЦИЯ"), 2,
         IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CProbeDialog dialog(m_host);
        int answer = -1;
        RunScripted(dialog, [&] {
            // Set up first, because MessageBox does not return until the box has been answered.
            WhenBoxOpens([&](QMessageBox& box) {
                EXPECT_EQ(box.windowTitle(), c.expectedTitle);
                EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
                EXPECT_EQ(box.text(), QString::fromUtf8("Не удалось открыть порт <1>"));
                EXPECT_EQ(box.buttons().size(), c.expectedButtons);
                if (c.pressEscape) {
                    QTest::keyClick(&box, Qt::Key_Escape);
                } else {
                    box.button(QMessageBox::Ok)->click();
                }
            });
            // The "Error" cases pass a null owner, so boxes with and without an owning dialog are
            // both covered. The null test must come first, since a std::string can't be built from
            // a null pointer.
            answer = m_host.MessageBox(
                c.caption != nullptr && std::string(c.caption) == "Error" ? nullptr : &dialog,
                "Не удалось открыть порт <1>", c.caption, c.buttons);
            m_host.EndModal(dialog, 0);
        });
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(QtWindowHostTest, ANestedRunIsOwnedModalAndCanBeCancelledFromOutside) {
    CProbeDialog inner(m_host);
    int innerResult = 0;
    // Only button 103 opens the nested run; any other command falls through to the base class.
    m_dialog.onCommand = [&](int id) {
        if (id != 103) {
            return;
        }
        // Queued before RunModal blocks, so it runs inside the loop of the inner dialog, when both
        // windows exist.
        QTimer::singleShot(0, &m_host, [&] {
            QDialog* window = m_host.Window(inner);
            ASSERT_NE(window, nullptr);
            // The inner dialog was built without a parent, yet its window must belong to the one
            // whose run is active, so that it blocks that window.
            EXPECT_EQ(window->parentWidget(), m_host.Window(m_dialog));
            EXPECT_EQ(window->windowModality(), Qt::WindowModal);
            // A box inside the nested run, then the program is told to end.
            WhenBoxOpens([&](QMessageBox&) {
                // Three runs are stacked here: the outer dialog, the inner one and the box.
                // Cancelling makes the box and the inner dialog both return IDCANCEL, and the
                // outer run ends with 9 once they have unwound.
                m_host.CancelNestedRuns();
                m_host.EndModal(m_dialog, 9);
            });
            EXPECT_EQ(m_host.MessageBox(&inner, "?", nullptr, BoxButtons::OkCancel), IDCANCEL);
        });
        innerResult = m_host.RunModal(inner);
    };
    const int result = RunScripted(
        m_dialog, [&] { qobject_cast<QAbstractButton*>(m_host.Control(m_dialog, 103))->click(); });
    EXPECT_EQ(innerResult, IDCANCEL);
    EXPECT_EQ(result, 9);
    // A cancelled run has to clean up just like one that ended by itself.
    EXPECT_EQ(inner.destroyed, 1);
}

TEST_F(QtWindowHostTest, EndingTheRunWhileItOpensNeverShowsTheWindow) {
    // EndModal comes before the run's event loop has started, so the host must remember the result
    // instead of only quitting a loop. RunModal is called directly, as a script would have no open
    // window to work on.
    m_dialog.onInit = [&] { m_host.EndModal(m_dialog, 4); };
    EXPECT_EQ(m_host.RunModal(m_dialog), 4);
    EXPECT_EQ(m_dialog.destroyed, 1);
    EXPECT_EQ(m_host.Window(m_dialog), nullptr);
}

TEST_F(QtWindowHostTest, TrayIconsAreAddedChangedRemovedAndReportClicks) {
    RunScripted(m_dialog, [&] {
        // The braces clear the fields not set below. The tip flag is given without a tip text,
        // which is why the tooltip is expected to be empty.
        TrayIconRecord record{};
        record.size = kTrayRecordSize;
        record.window = &m_dialog;
        record.id = 1000;
        record.flags = kTrayFlagMessage | kTrayFlagIcon | kTrayFlagTip;
        record.callbackMessage = 0x8064;
        record.icon = &kDotIcon;
        // An icon is identified by its window and id. Modify and Delete need it to exist and Add
        // needs it not to; a call that doesn't fit returns 0.
        EXPECT_EQ(m_host.TrayNotify(TrayAction::Modify, record), 0) << "nothing to change yet";
        EXPECT_EQ(m_host.TrayNotify(TrayAction::Add, record), 1);
        EXPECT_EQ(m_host.TrayNotify(TrayAction::Add, record), 0) << "already there";
        QSystemTrayIcon* icon = m_host.TrayIcon(m_dialog, 1000);
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->icon().isNull());
        EXPECT_TRUE(icon->toolTip().isEmpty());
        EXPECT_EQ(m_host.TrayNotify(TrayAction::Modify, record), 1);

        // The clicks are played by emitting Qt's signal directly. The messages are checked without
        // a pass through the event loop, so the host has to deliver them within the emit.
        emit icon->activated(QSystemTrayIcon::Trigger);
        emit icon->activated(QSystemTrayIcon::Context);
        emit icon->activated(QSystemTrayIcon::DoubleClick);
        ASSERT_EQ(m_dialog.messages.size(), 3u);
        // In the order of the signals above: Trigger is a left press, Context a right press. Each
        // message carries the callback number from the record, with the icon id in wParam and the
        // mouse event in lParam.
        const uint64_t mice[] = {kMouseLeftDown, kMouseRightDown, kMouseLeftDoubleClick};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m_dialog.messages[i].message, 0x8064u);
            EXPECT_EQ(m_dialog.messages[i].wParam, 1000u);
            EXPECT_EQ(static_cast<uint64_t>(m_dialog.messages[i].lParam), mice[i]);
        }
        EXPECT_EQ(m_host.TrayNotify(TrayAction::Delete, record), 1);
        EXPECT_EQ(m_host.TrayIcon(m_dialog, 1000), nullptr);
        EXPECT_EQ(m_host.TrayNotify(TrayAction::Delete, record), 0);
        m_host.EndModal(m_dialog, 0);
    });
}

}  // namespace
