/*
 * Puts known bytes in a file, loads them into a settings store, changes entries through its calls,
 * saves, and compares both the entries and the file's bytes with what is expected. The fixture
 * holds the store and the path, so a test loads before it asks or changes, and saves before it
 * compares the file. Tables of cases run against the one store, and a later load has to replace
 * what an earlier case left. The last tests leave files aside and drive the entry array directly:
 * its growth, its removals, and the observer calls tied to an entry's life.
 */
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "SettingsFileFixture.h"
#include "TempDir.h"
#include "Within.h"

namespace {

// One file content and what a load and then a save make of it. Entries take three forms: a setting
// has its own key, a comment has the key ";" with the text after it, and a line kept as it is has
// an empty key with the whole line as its value, as "x;y=1" does.
struct ParseCase {
    const char* name;
    // A std::string because one case holds NUL bytes. That case passes its length, 11, since
    // building the string from the pointer alone would stop after "ke".
    std::string input;
    Entries entries;
    // Lines end in CR LF here whatever ended them in the input: "a=1\rb=2\r" is written as
    // "a=1\r\nb=2\r\n".
    std::string written;
};

// The first '=' or ';' settles the form of a line. In "com_port=COM1:;main" the '=' comes first,
// so the ';' is part of the value; in "x;y=1" the ';' comes first with text before it, so the line
// is kept whole. A '=' with nothing but blanks before it gives no key, and that line is kept too,
// blanks included.
TEST_F(SettingsFileTest, LinesBecomeEntriesAndAreWrittenBack) {
    // The subtle case is a byte-order mark's bytes after an empty first line. They are not at the
    // start of the file, so they belong to the key; but the empty line is dropped, and a save
    // would then put them first, where the next load would take them for a mark. The save
    // therefore writes a mark of its own before them, and the key survives the round trip.
    const ParseCase cases[] = {
        {"empty file", "", {}, ""},
        {"the six defaults",
         kDefaultFile,
         {{"net_addr", "localhost"},
          {"net_port", "7056"},
          {"com_port", "COM1:"},
          {"com_speed", "57600"},
          {"stream_size", "15"},
          {"auto_restore", "0"}},
         kDefaultFile},
        {"an empty line is dropped",
         "a=1\r\n\r\nb=2\r\n",
         {{"a", "1"}, {"b", "2"}},
         "a=1\r\nb=2\r\n"},
        {"tabs are dropped", "port\t=\tCOM2:\r\n", {{"port", "COM2:"}}, "port=COM2:\r\n"},
        {"NULs are dropped", std::string("ke\0y=v\0al\r\n", 11), {{"key", "val"}}, "key=val\r\n"},
        {"the blanks around a key and a value are no part of them",
         " com_port =  /dev/ttyUSB0 \r\nport name = lab 2\r\nkey =  \r\n",
         {{"com_port", "/dev/ttyUSB0"}, {"port name", "lab 2"}, {"key", ""}},
         "com_port=/dev/ttyUSB0\r\nport name=lab 2\r\nkey=\r\n"},
        {"a key of blanks keeps the line as it is", "  = 5 \r\n", {{"", "  = 5 "}}, "  = 5 \r\n"},
        {"a comment keeps its blanks", "; a note \r\n", {{";", " a note "}}, "; a note \r\n"},
        {"a ';' after '=' belongs to the value",
         "com_port=COM1:;main\r\n",
         {{"com_port", "COM1:;main"}},
         "com_port=COM1:;main\r\n"},
        {"an '=' after '=' belongs to the value", "a=b=c\r\n", {{"a", "b=c"}}, "a=b=c\r\n"},
        {"text before ';' keeps the line as it is", "x;y=1\r\n", {{"", "x;y=1"}}, "x;y=1\r\n"},
        {"a comment is kept", ";note\r\n", {{";", "note"}}, ";note\r\n"},
        {"an empty comment", ";\r\n", {{";", ""}}, ";\r\n"},
        {"empty keys and plain lines are kept as they are",
         "=5\r\n# the lab's line\r\nkey=\r\n",
         {{"", "=5"}, {"", "# the lab's line"}, {"key", ""}},
         "=5\r\n# the lab's line\r\nkey=\r\n"},
        {"LF ends a line",
         "com_port=/tmp/x\ncom_speed=9600\n",
         {{"com_port", "/tmp/x"}, {"com_speed", "9600"}},
         "com_port=/tmp/x\r\ncom_speed=9600\r\n"},
        {"a lone CR ends a line", "a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}, "a=1\r\nb=2\r\n"},
        {"mixed line ends, comments kept",
         ";lab 1\na=1\r\n; the speed\rb=2\nc=3",
         {{";", "lab 1"}, {"a", "1"}, {";", " the speed"}, {"b", "2"}, {"c", "3"}},
         ";lab 1\r\na=1\r\n; the speed\r\nb=2\r\nc=3\r\n"},
        {"LF CR is two line ends", "a=1\n\rb=2\n", {{"a", "1"}, {"b", "2"}}, "a=1\r\nb=2\r\n"},
        {"a last line without CR LF", "a=1\r\nb=2", {{"a", "1"}, {"b", "2"}}, "a=1\r\nb=2\r\n"},
        {"a CR before CR LF ends the line there",
         "a=1\r\r\nb=2\r\n",
         {{"a", "1"}, {"b", "2"}},
         "a=1\r\nb=2\r\n"},
        {"a byte-order mark is no part of the first key, and stays",
         "\xEF\xBB\xBF"
         "com_port=COM2:\n;note\n",
         {{"com_port", "COM2:"}, {";", "note"}},
         "\xEF\xBB\xBF"
         "com_port=COM2:\r\n;note\r\n"},
        {"a byte-order mark alone", "\xEF\xBB\xBF", {}, ""},
        {"a mark's bytes beginning the first line written",
         "\n\xEF\xBB\xBF"
         "a=1\n",
         {{"\xEF\xBB\xBF"
           "a",
           "1"}},
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "a=1\r\n"},
        {"a byte-order mark after the start is a byte of its line",
         "a=1\r\n\xEF\xBB\xBF"
         "b=2\r\n",
         {{"a", "1"},
          {"\xEF\xBB\xBF"
           "b",
           "2"}},
         "a=1\r\n\xEF\xBB\xBF"
         "b=2\r\n"},
        {"a tab between CR and LF", "a=1\r\t\nb=2\r\n", {{"a", "1"}, {"b", "2"}}, "a=1\r\nb=2\r\n"},
        {"duplicates all stay", "k=1\r\nk=2\r\n", {{"k", "1"}, {"k", "2"}}, "k=1\r\nk=2\r\n"},
        {"case matters",
         "COM_PORT=COM3:\r\ncom_port=COM4:\r\n",
         {{"COM_PORT", "COM3:"}, {"com_port", "COM4:"}},
         "COM_PORT=COM3:\r\ncom_port=COM4:\r\n"},
        {"bytes above 127 pass unchanged",
         "name=\xc8\xec\xff\r\n",
         {{"name", "\xc8\xec\xff"}},
         "name=\xc8\xec\xff\r\n"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadFrom(c.input);
        EXPECT_EQ(EntriesOf(m_store), c.entries);
        // A load does not guess at types: even "7056" is held as text. Asking with None gives the
        // value in the kind it is held in, without a conversion.
        for (uint32_t i = 0; i < m_store.Count(); ++i) {
            EXPECT_EQ(m_store.ValueAt(i, ValueKind::None).GetKind(), ValueKind::Text);
        }
        ASSERT_EQ(m_store.Save(), 1);
        EXPECT_EQ(FileBytes(), c.written);
        // The written form reads back as itself.
        LoadFrom(FileBytes());
        // One save brings the file to its normal form, and a second round must change nothing
        // more. A rule that stripped or added a little at each pass would get through the first
        // comparison and fail here.
        EXPECT_EQ(EntriesOf(m_store), c.entries);
        ASSERT_EQ(m_store.Save(), 1);
        EXPECT_EQ(FileBytes(), c.written);
    }
}

struct LookupCase {
    const char* name;
    const char* file;
    const char* key;
    ValueKind kind;
    // None when the key is missing, whatever kind was asked for.
    ValueKind answerKind;
    const char* answer;
};

// The name asked for is compared byte for byte and is not trimmed, so "a " misses the key "a" even
// though the file's own blanks were dropped. Comments and kept lines are held under ";" and the
// empty key, which is why neither their text nor their whole line finds them.
TEST_F(SettingsFileTest, GetFindsTheFirstExactKey) {
    // A null name answers the number 0, as an unbound store does, and not None as a missing key
    // does. Callers that tell the two apart rely on this.
    static const LookupCase cases[] = {
        {"a key and a value without their blanks", "a = b\r\n", "a", ValueKind::Text,
         ValueKind::Text, "b"},
        {"no key with a blank", "a = b\r\n", "a ", ValueKind::Text, ValueKind::None, ""},
        {"a number without its blanks", "com_speed = 9600 \r\n", "com_speed", ValueKind::Long,
         ValueKind::Long, "9600"},
        {"case matters", "COM_PORT=COM3:\r\n", "com_port", ValueKind::Text, ValueKind::None, ""},
        {"the first of two", "k=1\r\nk=2\r\n", "k", ValueKind::Text, ValueKind::Text, "1"},
        {"after an empty line", "a=1\r\n\r\nb=2\r\n", "b", ValueKind::Text, ValueKind::Text, "2"},
        {"a number from its text", "com_speed=9600\r\n", "com_speed", ValueKind::Long,
         ValueKind::Long, "9600"},
        {"digits before letters", "stream_size=15ms\r\n", "stream_size", ValueKind::Long,
         ValueKind::Long, "15"},
        {"a missing key", "a=1\r\n", "b", ValueKind::Long, ValueKind::None, ""},
        {"a comment's text is no key", ";note\r\n", "note", ValueKind::Text, ValueKind::None, ""},
        {"nor is its whole line", ";note\r\n", ";note", ValueKind::Text, ValueKind::None, ""},
        {"a comment after a key is no key either", "x;y=1\r\n", "x", ValueKind::Text,
         ValueKind::None, ""},
        {"nor is a kept line", "plain\r\n", "plain", ValueKind::Text, ValueKind::None, ""},
        {"the key after a byte-order mark", "\xEF\xBB\xBF" "com_port=COM2:\r\n", kKeyComPort,
         ValueKind::Text, ValueKind::Text, "COM2:"},
        {"the key of an LF line", "com_port=/tmp/x\ncom_speed=9600\n", kKeyComPort,
         ValueKind::Text, ValueKind::Text, "/tmp/x"},
        {"a null name", "a=1\r\n", nullptr, ValueKind::Text, ValueKind::Long, "0"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadFrom(c.file, std::strlen(c.file));
        const CTypedValue answer = m_store.Get(c.key, c.kind);
        EXPECT_EQ(answer.GetKind(), c.answerKind);
        EXPECT_EQ(Str(answer.ToText()), c.answer);
    }
}

// One starting file and its bytes after seeding and a save.
struct SeedCase {
    const char* name;
    const char* before;  // null: no file
    std::string after;
};

// Entries already there keep their place and value, and the missing defaults follow them in the
// default order. With com_port and com_speed present, net_addr, net_port, stream_size and
// auto_restore are appended. An empty "net_addr=" counts as present, while "COM_PORT" is another
// key, so all six defaults are added after it.
TEST_F(SettingsFileTest, SeedingAddsTheMissingDefaultsInOrder) {
    const SeedCase cases[] = {
        {"no file", nullptr, kDefaultFile},
        {"an empty file", "", kDefaultFile},
        {"only com_speed", "com_speed=9600\r\n",
         "com_speed=9600\r\n"
         "net_addr=localhost\r\n"
         "net_port=7056\r\n"
         "com_port=COM1:\r\n"
         "stream_size=15\r\n"
         "auto_restore=0\r\n"},
        {"a key in capitals", "COM_PORT=COM3:\r\n",
         std::string("COM_PORT=COM3:\r\n") + kDefaultFile},
        {"an editor's file with LF line ends and comments",
         "# lab 1\ncom_port=/dev/ttyUSB0\n; slow device\ncom_speed=9600\n",
         "# lab 1\r\n"
         "com_port=/dev/ttyUSB0\r\n"
         "; slow device\r\n"
         "com_speed=9600\r\n"
         "net_addr=localhost\r\n"
         "net_port=7056\r\n"
         "stream_size=15\r\n"
         "auto_restore=0\r\n"},
        {"everything there",
         "auto_restore=1\r\ncom_port=/dev/ttyUSB0\r\nnet_addr=\r\n"
         "net_port=1\r\nstream_size=40\r\ncom_speed=115200\r\n",
         "auto_restore=1\r\ncom_port=/dev/ttyUSB0\r\nnet_addr=\r\n"
         "net_port=1\r\nstream_size=40\r\ncom_speed=115200\r\n"},
    };
    for (const SeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the path so that a null content really starts without a file; removing a file
        // that is not there is no error.
        std::filesystem::remove(m_path);
        // std::strlen must not be given a null pointer, hence the length 0 for the case without a
        // file.
        LoadFrom(c.before, c.before != nullptr ? std::strlen(c.before) : 0);
        m_store.SeedDefaults();
        ASSERT_EQ(m_store.Save(), 1);
        EXPECT_EQ(FileBytes(), c.after);
    }
}

// Load creates the missing file itself, before any save, and binds to it. Only the file is made
// this way: a missing folder leaves the store unbound, as the unbound test below shows.
TEST_F(SettingsFileTest, AMissingFileIsCreatedEmpty) {
    LoadFrom(nullptr, 0);
    EXPECT_TRUE(m_store.IsBound());
    EXPECT_EQ(m_store.Count(), 0u);
    EXPECT_TRUE(std::filesystem::exists(m_path));
    EXPECT_EQ(FileBytes(), "");
}

// Seeded numbers are held as text, just like loaded ones, and become numbers only when asked for
// as Long. The 9600 comes from the file and the 15 from the defaults.
TEST_F(SettingsFileTest, SeededNumbersReadBackAsLongs) {
    LoadFrom("com_speed=9600\r\n");
    m_store.SeedDefaults();
    EXPECT_EQ(m_store.Get(kKeyComSpeed, ValueKind::Long).AsLong(), 9600);
    EXPECT_EQ(m_store.Get(kKeyStreamSize, ValueKind::Long).AsLong(), 15);
    EXPECT_EQ(m_store.Get(kKeyNetPort, ValueKind::None).GetKind(), ValueKind::Text);
}

struct SetCase {
    const char* name;
    const char* file;
    // A plain function pointer, so the lambdas in the table must capture nothing; the store comes
    // in as the argument.
    int (*change)(CSettingsFile& store);  // answers what Set or SetDefault answered
    const char* key;
    ValueKind kind;  // of the entry afterwards
    const char* text;
    const char* written;
};

// Set replaces the value and its kind, or appends the key. SetDefault acts only on a missing key
// and stores the text form, so the number 15 is held as the text "15". Both answer 1 on success,
// and SetDefault also does when it leaves an existing entry alone.
TEST_F(SettingsFileTest, SetAndSetDefaultChangeOrAddTheFirstEntry) {
    static const SetCase cases[] = {
        {"Set changes the first of duplicates", "k=1\r\nk=2\r\n",
         [](CSettingsFile& store) { return store.Set("k", CTypedValue("3")); }, "k",
         ValueKind::Text, "3", "k=3\r\nk=2\r\n"},
        {"Set gives the entry the value's kind", "com_speed=57600\r\n",
         [](CSettingsFile& store) { return store.Set(kKeyComSpeed, CTypedValue(9600)); },
         kKeyComSpeed, ValueKind::Long, "9600", "com_speed=9600\r\n"},
        {"Set appends a missing key", ";first\r\nk=1\r\n",
         [](CSettingsFile& store) { return store.Set(kKeyComPort, CTypedValue("COM2:")); },
         kKeyComPort, ValueKind::Text, "COM2:", ";first\r\nk=1\r\ncom_port=COM2:\r\n"},
        {"SetDefault leaves an existing entry alone", "com_speed=9600\r\n",
         [](CSettingsFile& store) {
             // The single & makes both calls run and gives 1 only if both answered 1; && would
             // skip the second call after a 0.
             return store.SetDefault(kKeyComSpeed, CTypedValue(57600)) &
                    store.SetDefault(kKeyComSpeed, CTypedValue("fast"));
         },
         kKeyComSpeed, ValueKind::Text, "9600", "com_speed=9600\r\n"},
        {"SetDefault stores a text form", "",
         [](CSettingsFile& store) { return store.SetDefault(kKeyStreamSize, CTypedValue(15)); },
         kKeyStreamSize, ValueKind::Text, "15", "stream_size=15\r\n"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadFrom(c.file, std::strlen(c.file));
        EXPECT_EQ(c.change(m_store), 1);
        const CTypedValue stored = m_store.Get(c.key, ValueKind::None);
        EXPECT_EQ(stored.GetKind(), c.kind);
        EXPECT_EQ(Str(stored.ToText()), c.text);
        ASSERT_EQ(m_store.Save(), 1);
        EXPECT_EQ(FileBytes(), c.written);
    }
}

// One entry goes from text to a double, back to text and then to a long, so each change has to let
// go of the previous kind's storage correctly. Only the last value reaches the file.
TEST_F(SettingsFileTest, SetMovesAnEntryBetweenNumberAndTextKinds) {
    LoadFrom("v=1\r\n");
    double real = 2.5;
    CTypedValue number;
    number.SetDouble(&real);
    m_store.Set("v", number);  // eight bytes that must not be taken for a text later
    m_store.Set("v", CTypedValue("COM5:"));
    EXPECT_EQ(Str(m_store.Get("v", ValueKind::Text).ToText()), "COM5:");
    m_store.Set("v", CTypedValue(-7));
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(FileBytes(), "v=-7\r\n");
}

// The empty key is where kept lines are held. If Set took an empty name, it could overwrite "kept
// line" here, so such names are refused with 0.
TEST_F(SettingsFileTest, ANullOrEmptyNameChangesNothing) {
    LoadFrom("a=1\r\nkept line\r\n");
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would not compile.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(m_store.Set(name, CTypedValue(1)), 0);
        EXPECT_EQ(m_store.SetDefault(name, CTypedValue(1)), 0);
    }
    EXPECT_EQ(EntriesOf(m_store), (Entries{{"a", "1"}, {"", "kept line"}}));
}

TEST_F(SettingsFileTest, CursorAndIndexedAccess) {
    LoadFrom("a=1\r\nb=2\r\n");
    EXPECT_EQ(m_store.First(), 1);
    EXPECT_EQ(m_store.Next(), 1);
    EXPECT_EQ(m_store.Next(), 0);  // stays on the last entry
    // Index 2 equals the count and is the first one past the end. Reading there gives an empty key
    // and a value of kind None, and SetAt answers 0 without adding an entry.
    EXPECT_EQ(Str(m_store.KeyAt(2)), "");
    EXPECT_EQ(m_store.ValueAt(2, ValueKind::Text).GetKind(), ValueKind::None);
    EXPECT_EQ(m_store.ValueAt(1, ValueKind::Long).AsLong(), 2);
    EXPECT_EQ(m_store.SetAt(2, CTypedValue(3)), 0);
    EXPECT_EQ(m_store.SetAt(1, CTypedValue(3)), 1);
    EXPECT_EQ(EntriesOf(m_store), (Entries{{"a", "1"}, {"b", "3"}}));
}

// 201 entries are one more than the entry array's growth step of 200. The values are seven times
// the index, so a value that ended up beside the wrong key would show: key200 must hold 1400.
TEST_F(SettingsFileTest, TwoHundredAndOneEntriesStayInOrder) {
    std::string file;
    Entries expected;
    for (int i = 0; i < 201; ++i) {
        file += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
        expected.emplace_back("key" + std::to_string(i), std::to_string(i * 7));
    }
    LoadFrom(file);
    EXPECT_EQ(EntriesOf(m_store), expected);
    EXPECT_EQ(m_store.Get("key200", ValueKind::Long).AsLong(), 1400);
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(FileBytes(), file);
}

// A failed load also drops the binding and the entries the store had before. Afterwards Get
// answers the number 0 even when text is asked for, and the changing calls and Save answer 0.
TEST(SettingsFileUnbound, AnUnboundStoreAnswersZeroAndWritesNothing) {
    CTempDir dir;
    CSettingsFile store;
    // A path in a missing folder does not bind; nor does it leave an earlier binding.
    WriteWholeFile(dir / "corvinetta.$$$", "com_port=COM2:\r\n");
    // This first load has to succeed, or the failing one after it would have no earlier binding to
    // drop.
    ASSERT_NE(store.Load(CByteString((dir / "corvinetta.$$$").c_str())), 0u);
    EXPECT_EQ(store.Load(CByteString((dir / "missing/corvinetta.$$$").c_str())), 0u);

    EXPECT_FALSE(store.IsBound());
    EXPECT_EQ(store.Count(), 0u);
    for (const char* key : {kKeyComPort, kKeyComSpeed, "anything"}) {
        SCOPED_TRACE(key);
        const CTypedValue answer = store.Get(key, ValueKind::Text);
        EXPECT_EQ(answer.GetKind(), ValueKind::Long);
        EXPECT_EQ(answer.AsLong(), 0);
        EXPECT_EQ(Str(answer.ToText()), "0");
    }
    EXPECT_EQ(store.Set(kKeyComPort, CTypedValue("COM3:")), 0);
    EXPECT_EQ(store.SetDefault(kKeyComPort, CTypedValue("COM3:")), 0);
    EXPECT_EQ(store.SetAt(0, CTypedValue(1)), 0);
    EXPECT_EQ(store.First(), 0);
    EXPECT_EQ(Str(store.KeyAt(0)), "");
    EXPECT_EQ(store.Save(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // The first file must be untouched: a Save that still knew the old path would have written
    // there.
    EXPECT_EQ(ReadWholeFile(dir / "corvinetta.$$$"), "com_port=COM2:\r\n");
}

// The change to 2 was never saved, so loading again brings back the file's 1.
TEST_F(SettingsFileTest, LoadingItsOwnPathReloads) {
    LoadFrom("a=1\r\n");
    m_store.Set("a", CTypedValue(2));
    EXPECT_NE(m_store.Load(m_store.Path()), 0u);
    EXPECT_EQ(EntriesOf(m_store), (Entries{{"a", "1"}}));
}

// --- What Load reads ---

TEST_F(SettingsFileTest, AFileJustUnderOneMebibyteOfShortLinesIsReadWhole) {
    const std::string bytes = ShortLines(CSettingsFile::kMaxFileBytes);
    WriteWholeFile(m_path, bytes);
    const LoadOutcome outcome = LoadWatched(m_store, m_path);
    ASSERT_NE(outcome.bound, 0u);
    EXPECT_EQ(outcome.errors, "");
    // The lines are five bytes each, and the division drops the shorter padding behind them: 1001
    // bytes would give 200 lines and one byte of padding.
    const uint32_t lines = static_cast<uint32_t>(bytes.size() / 5);
    ASSERT_EQ(m_store.Count(), lines + 1) << "and the padding after them, a line kept as it is";
    EXPECT_EQ(Str(m_store.KeyAt(lines - 1)), "k");
    // Counting from 0, index lines is the entry after the last full line, so this is the padding.
    EXPECT_EQ(Str(m_store.ValueAt(lines, ValueKind::Text).ToText()), "x");
    EXPECT_EQ(m_store.Get("k", ValueKind::Long).AsLong(), 1);
}

// --- Saving: a whole new file or nothing ---

TEST_F(SettingsFileTest, SaveLeavesOnlyTheSettingsFile) {
    LoadFrom(kDefaultFile);
    m_store.Set(kKeyComSpeed, CTypedValue(9600));
    ASSERT_EQ(m_store.Save(), 1);
    // A temporary file left behind by the save would appear here as a second name.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"corvinetta.$$$"});
}

// The store is still bound when its folder goes. Save has to fail with 0 and must not make the
// folder again.
TEST_F(SettingsFileTest, SaveIntoAVanishedFolderChangesNothing) {
    LoadFrom("a=1\r\n");
    std::filesystem::remove_all(m_dir.Path());
    EXPECT_EQ(m_store.Save(), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path()));
}

// --- The entry array ---

SettingsEntry EntryOf(const std::string& key) {
    // Key and value carry the same text, so a test can check either one after the array has moved
    // its entries. The null means that no observer is told of this entry.
    return SettingsEntry(CByteString(key.c_str()), CTypedValue(key.c_str()), nullptr);
}

std::vector<std::string> KeysOf(const CEntryArray& array) {
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < array.Count(); ++i) {
        keys.push_back(Str(array[i].key));
    }
    return keys;
}

// An empty array holds no storage. The first entry brings 200 slots, which last up to the 200th
// entry; the 201st makes it 400. The first and last entries are read afterwards to show that the
// move kept them.
TEST(EntryArray, GrowsInStepsOfTwoHundredSlots) {
    CEntryArray array;
    EXPECT_FALSE(array.HasStorage());
    array.Append(EntryOf("k0"));
    EXPECT_EQ(array.Capacity(), 200u);
    for (int i = 1; i < 200; ++i) {
        array.Append(EntryOf("k" + std::to_string(i)));
    }
    EXPECT_EQ(array.Capacity(), 200u);
    array.Append(EntryOf("k200"));
    EXPECT_EQ(array.Capacity(), 400u);
    EXPECT_EQ(array.Count(), 201u);
    EXPECT_EQ(Str(array[0].key), "k0");
    EXPECT_EQ(Str(array[200].value.ToText()), "k200");
}

// Growth leaves spare slots, but a removal leaves storage of exactly the remaining size: three
// entries in 200 slots become two in 2. An index past the end is ignored. Removing the last entry
// frees the storage, and the array can be filled again afterwards.
TEST(EntryArray, RemoveAtKeepsTheOrderInExactStorage) {
    CEntryArray array;
    for (const char* key : {"a", "b", "c"}) {
        array.Append(EntryOf(key));
    }
    array.RemoveAt(7);  // no such entry
    array.RemoveAt(1);
    EXPECT_EQ(KeysOf(array), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(array.Capacity(), 2u);
    array.RemoveAt(0);
    array.RemoveAt(0);
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_FALSE(array.HasStorage());
    array.Append(EntryOf("again"));
    EXPECT_EQ(KeysOf(array), std::vector<std::string>{"again"});
    array.RemoveAll();
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_FALSE(array.HasStorage());
}

// Counts the calls and keeps the last key, so a test can tell an entry's real beginning and end
// from copies and moves inside the array.
class CCountingObserver : public CEntryObserver {
public:
    void OnCreate(SettingsEntry&, const CByteString& key, CTypedValue& entryValue,
                  const CTypedValue& givenValue) override {
        ++m_created;
        m_key = Str(key);
        // Compares text forms, so it shows that the entry's value was already filled in when the
        // call came.
        m_copied = Str(entryValue.ToText()) == Str(givenValue.ToText());
    }
    void OnDestroy(SettingsEntry&, CTypedValue&) override { ++m_destroyed; }

    int m_created = 0;
    int m_destroyed = 0;
    std::string m_key;
    bool m_copied = false;
};

// Creation is reported once, for the original; the copy made by Append adds no second report. The
// copy still carries the observer, so its end is reported as well, which makes two ends for one
// creation.
TEST(EntryArray, AnObserverHearsOfCreationAndEndButNotOfMoves) {
    CCountingObserver observer;
    CEntryArray array;
    {
        const SettingsEntry watched(CByteString("com_port"), CTypedValue("COM1:"), &observer);
        EXPECT_EQ(observer.m_created, 1);
        EXPECT_EQ(observer.m_key, "com_port");
        EXPECT_TRUE(observer.m_copied);
        array.Append(watched);
    }
    EXPECT_EQ(observer.m_destroyed, 1);  // the original; the array holds a copy
    // The watched copy and these 450 make 451 entries, so the storage goes from 200 to 400 to 600
    // slots.
    for (int i = 0; i < 450; ++i) {      // two moves into larger storage
        array.Append(EntryOf("k" + std::to_string(i)));
    }
    // Index 5 is an unwatched entry. Removing it moves the others, the watched one included, into
    // new storage, and the count must stay at 1.
    array.RemoveAt(5);
    EXPECT_EQ(observer.m_destroyed, 1);
    // Index 0 is the watched copy, so this removal is a real end and is reported.
    array.RemoveAt(0);
    EXPECT_EQ(observer.m_destroyed, 2);
    EXPECT_EQ(observer.m_created, 1);
}

}  // namespace
