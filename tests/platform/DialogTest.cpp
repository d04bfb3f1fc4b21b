/*
 * Tests the parsing of whole numbers and the exchange between a dialog's members and its controls,
 * with an in-memory window host in place of a real window system. A test sets members, opens the
 * dialog, which copies them into the controls, then types or clicks through the host. Typed text
 * stays in the host until OK moves it into the members. Once a run has ended its window is gone,
 * so later checks read the members, the result and the recorded message boxes.
 */
#include "platform/Dialog.h"

#include <gtest/gtest.h>

#include <climits>

#include "FakeWindowHost.h"

namespace {

// The order matters: the host gives the first focus to the first enabled tab stop, here IDOK, and
// a test below relies on that.
const ControlTemplate kFieldControls[] = {
    {IDOK, ControlKind::PushButton, "OK", 10, 10, 50, 14, kStyleTabStop},
    {IDCANCEL, ControlKind::PushButton, "Cancel", 10, 30, 50, 14, kStyleTabStop},
    {100, ControlKind::Edit, "", 70, 10, 60, 14, kStyleTabStop},
    {101, ControlKind::Edit, "", 70, 30, 60, 14, kStyleTabStop | kStyleDigitsOnly},
    {102, ControlKind::Edit, "", 70, 50, 60, 14, kStyleTabStop | kStyleDigitsOnly},
    {103, ControlKind::CheckBox, "on", 70, 70, 60, 10, kStyleTabStop | kStyleAutoCheck},
};
const DialogTemplate kFieldDialog = {500,
                                     "fields",
                                     0,
                                     0,
                                     150,
                                     90,
                                     kDialogCaption,
                                     0,
                                     "MS Sans Serif",
                                     8,
                                     kFieldControls,
                                     std::size(kFieldControls)};

// A dialog with one field of each kind, exchanged in template order.
class CFieldDialog : public CDialog {
public:
    explicit CFieldDialog(IWindowHost& host) : CDialog(host, kFieldDialog, nullptr) {}

    CByteString m_name;
    int32_t m_first = 0;
    int32_t m_second = 0;
    int32_t m_flag = 0;

protected:
    // The same calls serve both directions, filling the controls on opening and the members on OK.
    // Their order decides what a bad number leaves behind: fields before it are already taken,
    // fields after it are not.
    void DoDataExchange(CDataExchange& dx) override {
        dx.Text(100, m_name);
        dx.Number(101, m_first);
        dx.Number(102, m_second);
        dx.Check(103, m_flag);
    }
};

class DialogTest : public ::testing::Test {
protected:
    // The host is declared before the dialog because the dialog is constructed with a reference to
    // it; destruction then runs the other way round.
    CFakeWindowHost m_host;
    CFieldDialog m_dialog{m_host};
};

TEST(ParseWholeNumberTest, TakesWholeDecimalNumbersOnly) {
    struct Case {
        const char* name;
        const char* text;
        bool valid;
        int32_t value;
    };
    // The limits are tried on both sides: 2147483647 passes and 2147483648, one more, fails. The
    // twenty nines exceed 64 bits as well, so a parser that merely widens its type would still be
    // caught.
    const Case cases[] = {
        {"plain", "57600", true, 57600},
        {"negative", "-15", true, -15},
        {"plus sign", "+7", true, 7},
        {"blanks around", "  42 \t", true, 42},
        {"largest", "2147483647", true, INT32_MAX},
        {"smallest", "-2147483648", true, INT32_MIN},
        {"empty", "", false, 0},
        {"blanks only", "   ", false, 0},
        {"sign only", "-", false, 0},
        {"trailing letter", "12a", false, 0},
        {"fraction", "1.5", false, 0},
        {"two numbers", "1 2", false, 0},
        {"blank after sign", "- 3", false, 0},
        {"hexadecimal", "0x10", false, 0},
        {"too large", "2147483648", false, 0},
        {"far too large", "99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t value = 0;
        EXPECT_EQ(ParseWholeNumber(c.text, value), c.valid);
        // The output is compared only after success; what a failed parse leaves in it is not fixed
        // by this test.
        if (c.valid) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(DialogTest, TheFieldsShowTheMembersWhenTheWindowOpens) {
    m_dialog.m_name = "COM1:";
    m_dialog.m_first = -15;
    m_dialog.m_second = 57600;
    m_dialog.m_flag = 1;
    m_host.Open(m_dialog);
    EXPECT_EQ(m_host.Text(m_dialog, 100), "COM1:");
    EXPECT_EQ(m_host.Text(m_dialog, 101), "-15");
    EXPECT_EQ(m_host.Text(m_dialog, 102), "57600");
    EXPECT_EQ(m_host.CheckState(m_dialog, 103), 1);
    EXPECT_EQ(m_host.FocusedControl(m_dialog), IDOK);
}

TEST_F(DialogTest, CheckValuesOutsideTheBoxStatesBecomeUnchecked) {
    struct Case {
        int32_t member;
        int shown;
        int32_t memberAfter;
    };
    // 0, 1 and 2 pass unchanged. For 5 and -1 the box shows 0 and the member itself becomes 0 too,
    // so opening a dialog can alter a member.
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        CFieldDialog dialog(m_host);
        dialog.m_flag = c.member;
        m_host.Open(dialog);
        EXPECT_EQ(m_host.CheckState(dialog, 103), c.shown);
        EXPECT_EQ(dialog.m_flag, c.memberAfter);
        // The run has to end before the local dialog goes out of scope, because the host keeps
        // windows by the dialog's address.
        m_host.Command(dialog, IDCANCEL);
    }
}

TEST_F(DialogTest, OkTakesEveryFieldBackAndEndsTheRun) {
    m_host.Open(m_dialog);
    m_host.Type(m_dialog, 100, "/dev/ttyUSB0");
    // The blanks around the number are deliberate input: the parser skips them and the member
    // becomes 9600. The host's Type does not apply the digits-only style, so "-3" below reaches
    // the exchange as well.
    m_host.Type(m_dialog, 101, " 9600 ");
    m_host.Type(m_dialog, 102, "-3");
    m_host.Click(m_dialog, 103);
    m_host.Click(m_dialog, IDOK);
    EXPECT_EQ(m_host.Result(m_dialog), IDOK);
    EXPECT_STREQ(m_dialog.m_name.Text(), "/dev/ttyUSB0");
    EXPECT_EQ(m_dialog.m_first, 9600);
    EXPECT_EQ(m_dialog.m_second, -3);
    EXPECT_EQ(m_dialog.m_flag, 1);
    EXPECT_TRUE(m_host.Boxes().empty());
}

// Control 101 fails with "12x", so m_first keeps 1, and m_second keeps 2 although "77" in control
// 102 is a valid number.
TEST_F(DialogTest, ANumberFieldWithoutAWholeNumberKeepsTheWindowOpen) {
    m_dialog.m_first = 1;
    m_dialog.m_second = 2;
    m_host.Open(m_dialog);
    m_host.Type(m_dialog, 101, "12x");
    m_host.Type(m_dialog, 102, "77");
    m_host.Click(m_dialog, IDOK);

    // ASSERT stops the test here if no box was recorded; the lines below index the first one.
    ASSERT_EQ(m_host.Boxes().size(), 1u);
    EXPECT_EQ(m_host.Boxes()[0].text, "Please enter an integer.");
    EXPECT_EQ(m_host.Boxes()[0].caption, "corvinetta");
    EXPECT_EQ(m_host.Boxes()[0].buttons, BoxButtons::Ok);
    EXPECT_EQ(m_host.Boxes()[0].owner, &m_dialog);
    EXPECT_TRUE(m_host.HasWindow(m_dialog));
    EXPECT_EQ(m_host.FocusedControl(m_dialog), 101);
    // The exchange stopped at the bad field: what follows it is not taken.
    EXPECT_EQ(m_dialog.m_first, 1);
    EXPECT_EQ(m_dialog.m_second, 2);

    // The bad text is still in the field, yet the box count stays at one: cancelling does not run
    // the number check.
    m_host.Click(m_dialog, IDCANCEL);
    EXPECT_EQ(m_host.Result(m_dialog), IDCANCEL);
    EXPECT_EQ(m_host.Boxes().size(), 1u);
}

TEST_F(DialogTest, CancelTakesNothingBack) {
    m_dialog.m_name = "old";
    m_host.Open(m_dialog);
    m_host.Type(m_dialog, 100, "new");
    m_host.Command(m_dialog, IDCANCEL);
    EXPECT_EQ(m_host.Result(m_dialog), IDCANCEL);
    EXPECT_STREQ(m_dialog.m_name.Text(), "old");
}

}  // namespace
