/*
 * Drives CSettingsDlg through CFakeWindowHost, so the dialog's own logic is tested without a real
 * window. Settings are put into the dialog's members before Open, which shows them in the
 * controls. Type, Choose, Click and Command then play the operator. IDOK checks the entries and,
 * if they pass, copies them back into the members and closes. A refused entry leaves one message
 * box in the host's list and the window open, and IDCANCEL closes it with the members as they
 * were.
 */
#include "ui/SettingsDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeWindowHost.h"
#include "ui/DialogTemplates.h"

namespace {

// The test framework builds a new fixture for each test, so boxes and dialog state don't carry
// over from one test to the next. Within a test the host is shared by every dialog opened on it,
// which is why the looping tests that count boxes clear them each round.
class SettingsDlgTest : public ::testing::Test {
protected:
    // These values would all pass the checks at IDOK: a port that is not blank, a speed above 0
    // and a time-out within 0 to 1000. A test can therefore change one of them and know that the
    // outcome comes from that change.
    void SetUp() override {
        m_dialog.m_comPort = "COM1:";
        m_dialog.m_comSpeed = 57600;
        m_dialog.m_streamSize = 15;
        m_dialog.m_autoRestore = 1;
    }

    // Must stay declared before m_dialog: members are initialised in declaration order, and the
    // dialog is constructed from this host.
    CFakeWindowHost m_host;
    CSettingsDlg m_dialog{m_host, nullptr};
};

TEST_F(SettingsDlgTest, OpensWithTheValuesItWasGiven) {
    m_host.Open(m_dialog);
    EXPECT_EQ(m_dialog.Template().id, IDD_SETTINGS);
    EXPECT_EQ(m_host.Text(m_dialog, IDC_COM_PORT), "COM1:");
    EXPECT_EQ(m_host.Text(m_dialog, IDC_COM_SPEED), "57600");
    EXPECT_EQ(m_host.Text(m_dialog, IDC_STREAM_SIZE), "15");
    EXPECT_EQ(m_host.CheckState(m_dialog, IDC_AUTO_RESTORE), 1);
    EXPECT_EQ(m_host.FocusedControl(m_dialog), IDOK);
    EXPECT_EQ(m_host.WindowIconId(m_dialog), 128);
}

TEST_F(SettingsDlgTest, ThePortFieldOffersTheNamesGivenAndTakesAnyTextWithoutItsBlanks) {
    const ControlTemplate& field = *m_dialog.Template().FindControl(IDC_COM_PORT);
    EXPECT_EQ(field.kind, ControlKind::ComboBox);
    EXPECT_NE(field.styles & kStyleEditable, 0u);
    // Compared as one vector so that a failure prints position and size together.
    EXPECT_EQ((std::vector<int>{field.x, field.y, field.width, field.height}),
              (std::vector<int>{9, 24, 63, 14}));
    struct Case {
        const char* name;
        std::function<void(CFakeWindowHost&, CDialog&)> act;
        const char* taken;
    };
    // Choose takes a zero-based index, so 1 picks the second name offered, "/dev/ttyS0". The first
    // case touches nothing and shows that a port missing from the list still survives a save.
    const Case cases[] = {
        {"kept", [](CFakeWindowHost&, CDialog&) {}, "COM1:"},
        {"picked", [](CFakeWindowHost& h, CDialog& d) { h.Choose(d, IDC_COM_PORT, 1); },
         "/dev/ttyS0"},
        {"typed, the start of an item",
         [](CFakeWindowHost& h, CDialog& d) { h.Type(d, IDC_COM_PORT, "/dev/ttyUS"); },
         "/dev/ttyUS"},
        {"typed, no item", [](CFakeWindowHost& h, CDialog& d) { h.Type(d, IDC_COM_PORT, "x"); },
         "x"},
        {"typed with blanks around it, which the file would not keep either",
         [](CFakeWindowHost& h, CDialog& d) { h.Type(d, IDC_COM_PORT, "  /dev/ttyUSB0 "); },
         "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSettingsDlg dialog(m_host, nullptr);
        dialog.m_comPort = "COM1:";
        dialog.m_comSpeed = 57600;
        // "COM1:" is left out of the names on purpose: the checks below then prove that the list
        // is not extended with the current setting, and that the text doesn't jump to an item.
        dialog.m_portNames = {"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "/dev/ttyS0"};
        m_host.Open(dialog);
        EXPECT_EQ(m_host.Items(dialog, IDC_COM_PORT),
                  (std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                                            "/dev/ttyS0"}));
        EXPECT_EQ(m_host.Text(dialog, IDC_COM_PORT), "COM1:") << "the setting, not an item";
        c.act(m_host, dialog);
        m_host.Click(dialog, IDOK);
        EXPECT_EQ(m_host.Result(dialog), IDOK);
        EXPECT_STREQ(dialog.m_comPort.Text(), c.taken);
    }
}

// Each of the line's drop-downs is a fixed list of its values that shows the one it was given
// and hands back the one the operator picked.
TEST_F(SettingsDlgTest, TheLinesFourListsShowTheValueGivenAndHandBackTheOnePicked) {
    // Each row picks a new value in one list, and its expected format differs from the starting
    // 7E2 with RTS/CTS in that field alone. For the data bits, index 1 is "6", so 7 becomes 6
    // while parity, stop bits and flow stay. The picks also have to be valid together, or IDOK
    // would refuse them: 6 data bits do go with 2 stop bits.
    const struct {
        int id;
        std::vector<std::string> items;
        const char* shown;  // for 7E2 with RTS/CTS
        size_t picked;
        SerialLineFormat taken;
    } lists[] = {
        {IDC_COM_BITS, {"5", "6", "7", "8"}, "7", 1, {6, kParityEven, kStopTwo, kFlowRtsCts}},
        {IDC_COM_PARITY,
         {"нет", "нечёт", "чёт", "маркер", "пробел"},
         "чёт",
         4,
         {7, kParitySpace, kStopTwo, kFlowRtsCts}},
        {IDC_COM_STOP, {"1", "1.5", "2"}, "2", 0, {7, kParityEven, kStopOne, kFlowRtsCts}},
        {IDC_COM_FLOW,
         {"XON/XOFF", "RTS/CTS", "нет"},
         "RTS/CTS",
         2,
         {7, kParityEven, kStopTwo, kFlowNone}},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.id);
        const ControlTemplate& control = *m_dialog.Template().FindControl(list.id);
        EXPECT_EQ(control.kind, ControlKind::ComboBox);
        EXPECT_EQ(control.styles & kStyleEditable, 0u) << "a fixed list";
        CSettingsDlg dialog(m_host, nullptr);
        dialog.m_comPort = "COM1:";
        dialog.m_comSpeed = 57600;
        // The flow differs from the default XON/XOFF, so a list that ignored the member would be
        // caught.
        dialog.m_lineFormat = {7, kParityEven, kStopTwo, kFlowRtsCts};
        m_host.Open(dialog);
        EXPECT_EQ(m_host.Items(dialog, list.id), list.items);
        EXPECT_EQ(m_host.Text(dialog, list.id), list.shown);
        m_host.Choose(dialog, list.id, list.picked);
        m_host.Click(dialog, IDOK);
        EXPECT_EQ(m_host.Result(dialog), IDOK);
        EXPECT_EQ(dialog.m_lineFormat, list.taken);
    }
    // Cancelled, the line is as it was given.
    CSettingsDlg dialog(m_host, nullptr);
    m_host.Open(dialog);
    EXPECT_EQ(m_host.Text(dialog, IDC_COM_FLOW), "XON/XOFF") << "the default line";
    m_host.Choose(dialog, IDC_COM_FLOW, 2);
    m_host.Command(dialog, IDCANCEL);
    EXPECT_EQ(dialog.m_lineFormat, SerialLineFormat());
}

TEST_F(SettingsDlgTest, SaveHandsBackWhatTheOperatorEntered) {
    m_host.Open(m_dialog);
    m_host.Type(m_dialog, IDC_COM_PORT, "/dev/ttyUSB0");
    m_host.Type(m_dialog, IDC_COM_SPEED, "115200");
    m_host.Type(m_dialog, IDC_STREAM_SIZE, "40");
    // The box starts checked, from the 1 set in SetUp, so one click clears it and 0 is expected
    // back.
    m_host.Click(m_dialog, IDC_AUTO_RESTORE);
    m_host.Click(m_dialog, IDOK);
    EXPECT_EQ(m_host.Result(m_dialog), IDOK);
    EXPECT_STREQ(m_dialog.m_comPort.Text(), "/dev/ttyUSB0");
    EXPECT_EQ(m_dialog.m_comSpeed, 115200);
    EXPECT_EQ(m_dialog.m_streamSize, 40);
    EXPECT_EQ(m_dialog.m_autoRestore, 0);
    EXPECT_TRUE(m_host.Boxes().empty());
}

TEST_F(SettingsDlgTest, AnEmptiedNumberFieldKeepsTheWindowOpenUntilCancel) {
    for (int field : {IDC_COM_SPEED, IDC_STREAM_SIZE}) {
        SCOPED_TRACE(field);
        CSettingsDlg dialog(m_host, nullptr);
        dialog.m_comSpeed = 57600;
        dialog.m_streamSize = 15;
        // The host keeps the box from the previous field's round, which would make the count below
        // 2.
        m_host.ClearBoxes();
        m_host.Open(dialog);
        m_host.Type(dialog, field, "");
        m_host.Click(dialog, IDOK);
        // A fatal check, because the next line indexes the first box.
        ASSERT_EQ(m_host.Boxes().size(), 1u);
        EXPECT_EQ(m_host.Boxes()[0].text, "Please enter an integer.");
        EXPECT_TRUE(m_host.HasWindow(dialog));
        EXPECT_EQ(m_host.FocusedControl(dialog), field);

        m_host.Click(dialog, IDCANCEL);
        EXPECT_EQ(m_host.Result(dialog), IDCANCEL);
        // Still one box: cancelling doesn't read the emptied field, so it raises no second
        // complaint.
        EXPECT_EQ(m_host.Boxes().size(), 1u);
        EXPECT_EQ(dialog.m_comSpeed, 57600);
        EXPECT_EQ(dialog.m_streamSize, 15);
    }
}

// The check box can only stand for 0 or 1. A stored 5 is therefore replaced by 0 on save, even
// though the operator never touched the box.
TEST_F(SettingsDlgTest, ARestoreValueOutsideTheBoxOpensUncheckedAndComesBackAsZero) {
    m_dialog.m_autoRestore = 5;
    m_host.Open(m_dialog);
    EXPECT_EQ(m_host.CheckState(m_dialog, IDC_AUTO_RESTORE), 0);
    m_host.Click(m_dialog, IDOK);
    EXPECT_EQ(m_dialog.m_autoRestore, 0);
}

// Only the display is checked. IDOK is not clicked, since a time-out of -20 would be refused.
TEST_F(SettingsDlgTest, ANegativeNumberIsShownWithItsSign) {
    m_dialog.m_streamSize = -20;
    m_dialog.m_comSpeed = -1;
    m_host.Open(m_dialog);
    EXPECT_EQ(m_host.Text(m_dialog, IDC_STREAM_SIZE), "-20");
    EXPECT_EQ(m_host.Text(m_dialog, IDC_COM_SPEED), "-1");
}

// Settings no capture could run with are refused at "ЗАПИСАТЬ" as a bad number is: a box says
// why, the field gets the focus, the window stays open, and a cancel then takes nothing back.
TEST_F(SettingsDlgTest, SettingsNoCaptureCouldRunWithAreRefusedWithABoxThatSaysWhy) {
    const char kNoPort[] = "Не указан порт";
    const char kBits[] =
        "Такие биты и стоп-биты UART не передаёт: 1.5 стоп-бита только при 5 битах данных, 2 "
        "стоп-бита только при 6, 7 или 8";
    const char kTimeout[] = "Таймаут чтения: от 0 до 1000 мс";
    struct Case {
        const char* name;
        std::function<void(CFakeWindowHost&, CDialog&)> act;
        // When this is null the entry is accepted, and focus is not looked at.
        const char* box;  // null: taken
        int focus;
    };
    auto type = [](int id, const char* text) {
        // Captured by value because the parameters are gone once the outer lambda returns; the
        // text pointers stay valid as they point at string literals.
        return [id, text](CFakeWindowHost& h, CDialog& d) { h.Type(d, id, text); };
    };
    // Both arguments are list indexes, not line values: line(3, 1) picks "8" data bits and "1.5"
    // stop bits, and line(0, 2) picks "5" and "2".
    auto line = [](size_t bits, size_t stop) {
        return [bits, stop](CFakeWindowHost& h, CDialog& d) {
            h.Choose(d, IDC_COM_BITS, bits);
            h.Choose(d, IDC_COM_STOP, stop);
        };
    };
    // Each refused case breaks a single rule, so the expected box is unambiguous. The limits are
    // tested from both sides: a time-out of 1000 is taken and 1001 refused, 0 is taken and -20
    // refused.
    const Case cases[] = {
        {"an empty port", type(IDC_COM_PORT, ""), kNoPort, IDC_COM_PORT},
        {"a port of blanks only", type(IDC_COM_PORT, "   "), kNoPort, IDC_COM_PORT},
        {"1.5 stop bits with 8 data bits", line(3, 1), kBits, IDC_COM_STOP},
        {"1.5 stop bits with 6 data bits", line(1, 1), kBits, IDC_COM_STOP},
        {"2 stop bits with 5 data bits", line(0, 2), kBits, IDC_COM_STOP},
        {"a speed of 0", type(IDC_COM_SPEED, "0"), "Скорость должна быть больше 0", IDC_COM_SPEED},
        {"a read time-out above 1000 ms", type(IDC_STREAM_SIZE, "999999999"), kTimeout,
         IDC_STREAM_SIZE},
        {"a read time-out of 1001 ms", type(IDC_STREAM_SIZE, "1001"), kTimeout, IDC_STREAM_SIZE},
        {"a negative read time-out", type(IDC_STREAM_SIZE, "-20"), kTimeout, IDC_STREAM_SIZE},
        {"1.5 stop bits with 5 data bits", line(0, 1), nullptr, 0},
        {"2 stop bits with 8 data bits", line(3, 2), nullptr, 0},
        {"a read time-out of 1000 ms", type(IDC_STREAM_SIZE, "1000"), nullptr, 0},
        {"a read time-out of 0 ms", type(IDC_STREAM_SIZE, "0"), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSettingsDlg dialog(m_host, nullptr);
        dialog.m_comPort = "COM1:";
        dialog.m_comSpeed = 57600;
        dialog.m_streamSize = 15;
        m_host.ClearBoxes();
        m_host.Open(dialog);
        c.act(m_host, dialog);
        m_host.Click(dialog, IDOK);
        if (c.box == nullptr) {
            EXPECT_TRUE(m_host.Boxes().empty());
            EXPECT_EQ(m_host.Result(dialog), IDOK);
            // An accepted dialog has already closed with IDOK, so the checks on the open window
            // and the cancel don't apply.
            continue;
        }
        ASSERT_EQ(m_host.Boxes().size(), 1u);
        EXPECT_EQ(m_host.Boxes()[0].text, c.box);
        // The box belongs to the settings dialog itself, so it opens over that window.
        EXPECT_EQ(m_host.Boxes()[0].owner, &dialog);
        EXPECT_EQ(m_host.Boxes()[0].buttons, BoxButtons::Ok);
        EXPECT_TRUE(m_host.HasWindow(dialog)) << "the window stays open";
        EXPECT_EQ(m_host.FocusedControl(dialog), c.focus);
        // The refused entry is still in its field here, which shows that cancelling works without
        // correcting it first.
        m_host.Command(dialog, IDCANCEL);
        EXPECT_EQ(m_host.Result(dialog), IDCANCEL);
    }
}

TEST_F(SettingsDlgTest, EscAndTheCloseCommandTakeNothingBack) {
    m_host.Open(m_dialog);
    m_host.Type(m_dialog, IDC_COM_PORT, "COM7");
    m_host.Click(m_dialog, IDC_AUTO_RESTORE);
    // Sends the command directly instead of clicking the button, as Esc and closing the window do.
    // Both a text field and the check box were changed first, so a copy back of either would show.
    m_host.Command(m_dialog, IDCANCEL);
    EXPECT_EQ(m_host.Result(m_dialog), IDCANCEL);
    EXPECT_STREQ(m_dialog.m_comPort.Text(), "COM1:");
    EXPECT_EQ(m_dialog.m_autoRestore, 1);
}

}  // namespace
