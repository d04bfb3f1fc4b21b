/*
 * Drives the settings dialog through a fake window host, so no real window is needed, and compares
 * what the controls show with what the dialog's members hold afterwards. A test fills the members,
 * opens the dialog on the host, acts on its controls by id as an operator would, and then reads
 * the result and the members. OK carries the control values back into the members once the number
 * fields hold integers, while cancel leaves the members alone. The fixture's host is shared by the
 * dialogs of one test, so a test that loops makes a new dialog for each pass.
 */
#include "ui/SettingsDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeWindowHost.h"
#include "ui/DialogTemplates.h"

namespace {

class SettingsDlgTest : public ::testing::Test {
protected:
    // Runs before each test body and before the dialog opens, so a test can still replace a value
    // first, as the one with a restore value of 5 does.
    void SetUp() override {
        m_dialog.m_comPort = "COM1:";
        m_dialog.m_comSpeed = 57600;
        m_dialog.m_streamSize = 15;
        m_dialog.m_autoRestore = 1;
    }

    CFakeWindowHost m_host;
    // Takes the host, so it has to stay declared after m_host: members are constructed in
    // declaration order and destroyed in reverse.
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

TEST_F(SettingsDlgTest, ThePortFieldOffersTheNamesGivenAndTakesAnyTextAsItStands) {
    const ControlTemplate& field = *m_dialog.Template().FindControl(IDC_COM_PORT);
    EXPECT_EQ(field.kind, ControlKind::ComboBox);
    EXPECT_NE(field.styles & kStyleEditable, 0u);
    // The added parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<int>{field.x, field.y, field.width, field.height}),
              (std::vector<int>{9, 24, 63, 14}));
    struct Case {
        const char* name;
        std::function<void(CFakeWindowHost&, CDialog&)> act;
        const char* taken;
    };
    const Case cases[] = {
        {"kept", [](CFakeWindowHost&, CDialog&) {}, "COM1:"},
        {"picked", [](CFakeWindowHost& h, CDialog& d) { h.Choose(d, IDC_COM_PORT, 1); },
         "/dev/ttyS0"},
        {"typed, the start of an item",
         [](CFakeWindowHost& h, CDialog& d) { h.Type(d, IDC_COM_PORT, "/dev/ttyUS"); },
         "/dev/ttyUS"},
        {"typed, no item", [](CFakeWindowHost& h, CDialog& d) { h.Type(d, IDC_COM_PORT, " x "); },
         " x "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, so the text typed in one case cannot carry over into the
        // next.
        CSettingsDlg dialog(m_host, nullptr);
        dialog.m_comPort = "COM1:";
        // Neither name is COM1:, so the shown text tells the setting apart from an item that
        // filling the list might have selected.
        dialog.m_portNames = {"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "/dev/ttyS0"};
        m_host.Open(dialog);
        EXPECT_EQ(m_host.Items(dialog, IDC_COM_PORT),
                  (std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                                            "/dev/ttyS0"}));
        EXPECT_EQ(m_host.Text(dialog, IDC_COM_PORT), "COM1:") << "the setting, not an item";
        c.act(m_host, dialog);
        m_host.Click(dialog, IDOK);
        EXPECT_EQ(m_host.Result(dialog), IDOK);
        // Compares characters, where EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(dialog.m_comPort.Text(), c.taken);
    }
}

// Each of the line's drop-downs is a fixed list of its values that shows the one it was given
// and hands back the one the operator picked.
TEST_F(SettingsDlgTest, TheLinesFourListsShowTheValueGivenAndHandBackTheOnePicked) {
    // Each row starts from 7 bits, even parity, two stop bits and RTS/CTS, and its expected line
    // differs in the one field that its list stands for. Picking item 4 of the parity list, for
    // example, gives kParitySpace and leaves the 7, kStopTwo and kFlowRtsCts as they were.
    const struct {
        int id;
        std::vector<std::string> items;
        const char* shown;  // for 7E2 with RTS/CTS
        size_t picked;
        SerialLineFormat taken;
    } lists[] = {
        {IDC_COM_BITS, {"5", "6", "7", "8"}, "7", 0, {5, kParityEven, kStopTwo, kFlowRtsCts}},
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
    // Nothing sets m_lineFormat here, so the dialog opens with the default line and the check
    // after cancel can compare with a default SerialLineFormat.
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
    // A click toggles the box: SetUp gave 1, so 0 is what has to come back.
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
        // The host collects boxes across dialogs, so without this the second field would find two
        // of them and fail the count.
        m_host.ClearBoxes();
        m_host.Open(dialog);
        m_host.Type(dialog, field, "");
        m_host.Click(dialog, IDOK);
        // Fatal on a wrong count, as the next line reads the first box.
        ASSERT_EQ(m_host.Boxes().size(), 1u);
        EXPECT_EQ(m_host.Boxes()[0].text, "Please enter an integer.");
        EXPECT_TRUE(m_host.HasWindow(dialog));
        EXPECT_EQ(m_host.FocusedControl(dialog), field);

        m_host.Click(dialog, IDCANCEL);
        EXPECT_EQ(m_host.Result(dialog), IDCANCEL);
        // Still the one box from OK: cancel closes the window without checking the number that is
        // missing.
        EXPECT_EQ(m_host.Boxes().size(), 1u);
        EXPECT_EQ(dialog.m_comSpeed, 57600);
        EXPECT_EQ(dialog.m_streamSize, 15);
    }
}

TEST_F(SettingsDlgTest, ARestoreValueOutsideTheBoxOpensUncheckedAndComesBackAsZero) {
    m_dialog.m_autoRestore = 5;
    m_host.Open(m_dialog);
    EXPECT_EQ(m_host.CheckState(m_dialog, IDC_AUTO_RESTORE), 0);
    // OK writes the box's state over the member, so the 5 that was shown as unchecked is replaced
    // by 0.
    m_host.Click(m_dialog, IDOK);
    EXPECT_EQ(m_dialog.m_autoRestore, 0);
}

TEST_F(SettingsDlgTest, ANegativeNumberIsShownWithItsSignAndAnEmptyPortIsTaken) {
    m_dialog.m_streamSize = -20;
    m_host.Open(m_dialog);
    EXPECT_EQ(m_host.Text(m_dialog, IDC_STREAM_SIZE), "-20");
    m_host.Type(m_dialog, IDC_COM_PORT, "");
    m_host.Command(m_dialog, IDOK);  // Enter in a field
    EXPECT_EQ(m_host.Result(m_dialog), IDOK);
    EXPECT_STREQ(m_dialog.m_comPort.Text(), "");
    EXPECT_EQ(m_dialog.m_streamSize, -20);
}

TEST_F(SettingsDlgTest, EscAndTheCloseCommandTakeNothingBack) {
    m_host.Open(m_dialog);
    m_host.Type(m_dialog, IDC_COM_PORT, "COM7");
    m_host.Click(m_dialog, IDC_AUTO_RESTORE);
    m_host.Command(m_dialog, IDCANCEL);
    EXPECT_EQ(m_host.Result(m_dialog), IDCANCEL);
    // The port was typed over and the box toggled, yet both members keep SetUp's values, because
    // cancel does no transfer.
    EXPECT_STREQ(m_dialog.m_comPort.Text(), "COM1:");
    EXPECT_EQ(m_dialog.m_autoRestore, 1);
}

}  // namespace
