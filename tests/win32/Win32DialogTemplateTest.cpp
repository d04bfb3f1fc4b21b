// The in-memory dialog template, read back word by word as the dialog manager reads it:
// the header, the font, and one record per control on a DWORD boundary, with the texts in
// UTF-16. No window is made: the host's tests show the same windows on a desktop.
#include "platform/Win32DialogTemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/WideText.h"
#include "ui/DialogTemplates.h"

#include <windows.h>

namespace {

// Reads a template's words in sequence. Reading past the end gives zeros and sets a flag instead
// of touching memory, so a parser can run through a short template and ask once at the end whether
// it was complete.
class CWordReader {
public:
    explicit CWordReader(const std::vector<uint16_t>& words) : m_words(words) {}

    // The assignment binds tighter than the comma, so at the end this sets the flag and yields 0.
    // The position then stays at the end.
    uint16_t Word() { return m_at < m_words.size() ? m_words[m_at++] : (m_overrun = true, 0); }
    // Goes through int16_t so that negative places survive: 0xFFFD reads as -3, not 65533.
    int Short() { return static_cast<int16_t>(Word()); }
    // The low word comes first. It is read in a statement of its own because the operands of |
    // have no fixed order of evaluation, and two calls in one expression could swap the halves.
    uint32_t Dword() {
        const uint32_t low = Word();
        return low | (uint32_t{Word()} << 16);
    }
    std::wstring Text() {
        std::wstring text;
        // The closing zero is consumed too, which leaves the reader on the word after the text. An
        // overrun also reads as zero, so a text without its end cannot loop forever.
        for (uint16_t c = Word(); c != 0 && !m_overrun; c = Word()) {
            text += static_cast<wchar_t>(c);
        }
        return text;
    }
    // A record that is not where the dialog manager looks reads as other fields.
    void AlignDword() { m_at += m_at % 2; }
    size_t At() const { return m_at; }
    bool Overran() const { return m_overrun; }

private:
    // Held by reference, so the words must outlive the reader. In Parse they do, even when the
    // caller passes a temporary, which lasts until the call's full expression ends.
    const std::vector<uint16_t>& m_words;
    size_t m_at = 0;
    bool m_overrun = false;
};

struct Control {
    uint32_t style;
    uint32_t exStyle;
    int x, y, width, height;
    int id;
    uint16_t classAtom;
    std::wstring caption;
};

struct Parsed {
    uint32_t style = 0;
    uint16_t count = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::wstring caption;
    uint16_t pointSize = 0;
    std::wstring font;
    std::vector<Control> controls;
    // True when the reader neither ran past the words nor left some unread, so a record that is
    // too long shows up as well as one that is too short.
    bool wholeAndNoMore = false;
};

// Reads the fields strictly in their stored order, since one skipped or doubled word shifts all
// that follow. The checks inside are EXPECT and not ASSERT, as a fatal check needs a function that
// returns void.
Parsed Parse(const std::vector<uint16_t>& words) {
    CWordReader in(words);
    Parsed t;
    t.style = in.Dword();
    in.Dword();  // extended style
    t.count = in.Word();
    t.x = in.Short();
    t.y = in.Short();
    t.width = in.Short();
    t.height = in.Short();
    EXPECT_EQ(in.Word(), 0) << "a menu";
    EXPECT_EQ(in.Word(), 0) << "a class of its own";
    t.caption = in.Text();
    t.pointSize = in.Word();
    t.font = in.Text();
    // The overrun test ends the loop early when a misread count asks for more records than there
    // are words.
    for (uint16_t i = 0; i < t.count && !in.Overran(); ++i) {
        // Aligns before a record and not after it, so no padding is expected behind the last one.
        // With the caption "ab" a record takes 15 words: 8 for styles and place, 1 for the id, 2
        // for the class, 3 for the text with its zero and 1 for the creation data. The next record
        // then needs one padding word.
        in.AlignDword();
        Control c{};
        c.style = in.Dword();
        c.exStyle = in.Dword();
        c.x = in.Short();
        c.y = in.Short();
        c.width = in.Short();
        c.height = in.Short();
        // Sign-extended, so that an id stored as 0xFFFF comes back as -1, the value the static
        // control's id is compared with below.
        c.id = static_cast<int16_t>(in.Word());
        EXPECT_EQ(in.Word(), 0xFFFF) << "the class by its atom";
        c.classAtom = in.Word();
        c.caption = in.Text();
        EXPECT_EQ(in.Word(), 0) << "creation data";
        t.controls.push_back(c);
    }
    t.wholeAndNoMore = !in.Overran() && in.At() == words.size();
    return t;
}

uint16_t AtomOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::Edit:
            return 0x0081;
        case ControlKind::StaticText:
            return 0x0082;
        case ControlKind::ComboBox:
            return 0x0085;
        default:
            return 0x0080;  // buttons, check boxes and group boxes
    }
}

struct TemplateRow {
    const char* name;
    const DialogTemplate* dialogTemplate;
};

class BinaryTemplate : public ::testing::TestWithParam<TemplateRow> {};

TEST_P(BinaryTemplate, HoldsTheWindowAndEveryControlInOrderOnDwordBoundaries) {
    const DialogTemplate& t = *GetParam().dialogTemplate;
    const Parsed parsed = Parse(BuildDialogTemplate(t));
    EXPECT_TRUE(parsed.wholeAndNoMore);
    EXPECT_NE(parsed.style & DS_SETFONT, 0u);
    EXPECT_EQ(parsed.style & WS_VISIBLE, 0u) << "shown by the run, once filled";
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask has to match; a
    // test for non-zero would accept a plain border.
    EXPECT_EQ((parsed.style & WS_CAPTION) == WS_CAPTION, (t.styles & kDialogCaption) != 0);
    EXPECT_EQ((parsed.style & WS_MINIMIZEBOX) != 0, (t.styles & kDialogMinimizeBox) != 0);
    EXPECT_EQ(parsed.x, t.x);
    EXPECT_EQ(parsed.y, t.y);
    EXPECT_EQ(parsed.width, t.width);
    EXPECT_EQ(parsed.height, t.height);
    EXPECT_EQ(parsed.caption, WideFromUtf8(t.caption));
    // A size of zero or less and a missing font name fall back to 8 points and MS Sans Serif.
    EXPECT_EQ(parsed.pointSize, t.pointSize > 0 ? t.pointSize : 8);
    EXPECT_EQ(parsed.font, WideFromUtf8(t.fontName != nullptr ? t.fontName : "MS Sans Serif"));
    // Fatal, because the loop below indexes the parsed controls by the template's count.
    ASSERT_EQ(parsed.controls.size(), t.controlCount);
    for (size_t i = 0; i < t.controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        const Control& got = parsed.controls[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " id " << c.id);
        EXPECT_EQ(got.id, c.id);
        EXPECT_EQ(got.x, c.x);
        EXPECT_EQ(got.y, c.y);
        EXPECT_EQ(got.width, c.width);
        // A combo box's covers its dropped list too.
        EXPECT_EQ(got.height,
                  c.kind == ControlKind::ComboBox ? c.height + kDroppedListHeight : c.height);
        EXPECT_EQ(got.classAtom, AtomOf(c.kind));
        EXPECT_EQ(got.caption, WideFromUtf8(c.caption != nullptr ? c.caption : ""));
        EXPECT_NE(got.style & WS_CHILD, 0u);
        EXPECT_EQ((got.style & WS_TABSTOP) != 0, (c.styles & kStyleTabStop) != 0);
        EXPECT_EQ((got.style & WS_DISABLED) != 0, (c.styles & kStyleDisabled) != 0);
        EXPECT_EQ((got.exStyle & WS_EX_STATICEDGE) != 0, (c.styles & kStyleStaticEdge) != 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothWindows, BinaryTemplate,
                         ::testing::Values(TemplateRow{"MainWindow", &kCaptureDialogTemplate},
                                           TemplateRow{"SettingsWindow", &kSettingsDialogTemplate}),
                         [](const ::testing::TestParamInfo<TemplateRow>& row) {
                             // The name becomes part of the test's name, so it may hold just
                             // letters, digits and underscores.
                             return std::string(row.param.name);
                         });

TEST(BinaryTemplateTest, ADropDownIsAComboBoxThatTakesTextOrOffersAFixedList) {
    const ControlTemplate controls[] = {
        {5, ControlKind::ComboBox, "", 9, 24, 63, 14,
         kStyleTabStop | kStyleAutoHScroll | kStyleEditable},
        {6, ControlKind::ComboBox, "", 9, 44, 40, 12, kStyleTabStop | kStyleDisabled},
    };
    const DialogTemplate t = {
        1, "Окно", 0, 0, 80, 60, kDialogPopup, 0, nullptr, 8, controls, std::size(controls)};
    const Parsed parsed = Parse(BuildDialogTemplate(t));
    EXPECT_TRUE(parsed.wholeAndNoMore);
    ASSERT_EQ(parsed.controls.size(), 2u);
    const Control& editable = parsed.controls[0];
    const Control& fixed = parsed.controls[1];
    EXPECT_EQ(editable.classAtom, 0x0085);
    // The low bits hold the kind as a number, CBS_DROPDOWN being 2 and CBS_DROPDOWNLIST 3. They
    // share a bit, so the kinds are told apart by comparing the value and not by testing a flag.
    EXPECT_EQ(editable.style & 0xF, static_cast<uint32_t>(CBS_DROPDOWN));
    EXPECT_NE(editable.style & CBS_AUTOHSCROLL, 0u);
    EXPECT_NE(editable.style & WS_VSCROLL, 0u);
    EXPECT_EQ(editable.height, 14 + kDroppedListHeight);
    EXPECT_EQ(fixed.classAtom, 0x0085);
    EXPECT_EQ(fixed.style & 0xF, static_cast<uint32_t>(CBS_DROPDOWNLIST));
    EXPECT_EQ(fixed.style & CBS_AUTOHSCROLL, 0u);
    EXPECT_NE(fixed.style & WS_DISABLED, 0u);
    EXPECT_EQ(fixed.height, 12 + kDroppedListHeight);
    // Eight lines of the dialog font (8 units high) fit below the field.
    EXPECT_GE(kDroppedListHeight, 8 * 8);
}

TEST(BinaryTemplateTest, ATemplateWithoutAFontGetsTheDialogFontAndOddTextsArePadded) {
    // Captions of odd and even lengths, a negative place, the static id and no caption.
    const ControlTemplate controls[] = {
        {IDC_STATIC, ControlKind::StaticText, "ab", -3, 2, 10, 8, 0},
        {7, ControlKind::Edit, nullptr, 1, 2, 3, 4, kStyleTabStop},
        {8, ControlKind::CheckBox, "флаг", 1, 2, 3, 4, kStyleTabStop | kStyleAutoCheck},
    };
    // The null font name and the size 0 are what this test is about: both have to be filled in by
    // the builder.
    const DialogTemplate t = {
        1, "Окно", 0, 0, 40, 30, kDialogPopup, 0, nullptr, 0, controls, std::size(controls)};
    const Parsed parsed = Parse(BuildDialogTemplate(t));
    EXPECT_TRUE(parsed.wholeAndNoMore);
    EXPECT_EQ(parsed.font, L"MS Sans Serif");
    EXPECT_EQ(parsed.pointSize, 8);
    ASSERT_EQ(parsed.controls.size(), 3u);
    EXPECT_EQ(parsed.controls[0].id, -1);
    EXPECT_EQ(parsed.controls[0].x, -3);
    EXPECT_EQ(parsed.controls[1].caption, L"");
    EXPECT_EQ(parsed.controls[2].caption, L"флаг");
}

}  // namespace
