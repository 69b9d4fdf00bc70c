/*
 * Tests the settings-file layer from outside. TProfileFile reads and writes one INI-style file on
 * disk, TProfileText applies the same rules to bytes held in memory, and TProfileSnapshot reads a
 * file once for many look-ups. Reads and writes are driven by tables of cases, each run through a
 * parameterised fixture that first writes the file's bytes into a fresh temporary folder. The same
 * write table runs against both the file and the text, so both must give identical bytes. Further
 * tests cover huge files, links, permissions, ownership, refused writes and paths that are not
 * regular files.
 */
#include "base/ProfileFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace brindor {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;
using test::HexDump;
using test::TempDir;

// Default passed to the reads; a row expecting it means the look-up found no entry.
const char* const kFallback = "(default)";

// The message of the EIniFileException that `write` raises, or a note that
// it raised none.
std::string RefusalOf(const std::function<void()>& write)
{
    // Any other exception escapes, which gtest reports as a failure of the test.
    try {
        write();
    } catch (const EIniFileException& e) {
        return e.Message();
    }
    return "(no exception)";
}

// The message of a refused write.
std::string CannotWrite(const std::string& path)
{
    // The literal is split right after \xE9 because c is a hex digit and would otherwise be
    // swallowed into the escape.
    return "Impossible d'\xE9"
           "crire dans " +
           path;
}

// Names each instantiated case after its name field, so rows appear by name in output and filters;
// the names must therefore be unique and made of letters, digits and underscores.
template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& entry)
{
    return entry.param.name;
}

class ProfileFileTest : public testing::Test {
protected:
    std::string Path() const { return dir.File("test.ini"); }
    // Builds a new TProfileFile over test.ini on every call, so no object is shared between the
    // steps of a test.
    TProfileFile File() const { return TProfileFile(Path()); }

    TempDir dir;
};

// ---------------------------------------------------------------------------
// Reading: a file text and what one key reads as
// ---------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::string expected;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

// Reading rules the rows show: CRLF, LF or a lone CR ends a line, and entries before any header
// belong to no section. A header's name runs from the first [ to the last ] and is trimmed, and a
// line with no ] starts no section. Names and keys ignore case, and the first match of each wins.
// Key and value are split at the first = and trimmed, and one matching pair of quotes around the
// whole value is removed. Values are cut to 2047 characters, and a leading UTF-8 byte-order mark
// is skipped.
const ReadCase kReadCases[] = {
    // Line breaks
    {"CrLfLines", "[s]\r\nk=v\r\n", "s", "k", "v"},
    {"LfLines", "[s]\nk=v\n", "s", "k", "v"},
    {"LoneCrLines", "[s]\rk=v\r", "s", "k", "v"},
    {"MixedBreaks", "[a]\r\nx=1\n[s]\rk=v\r\n", "s", "k", "v"},
    {"LastLineWithoutBreak", "[s]\r\nk=v", "s", "k", "v"},
    {"BlankLinesSkipped", "\r\n\r\n[s]\r\n\r\n   \r\nk=v\r\n", "s", "k", "v"},
    // Headers
    {"HeaderIndentedAndPadded", "  \t[  s  ]  \r\nk=v\r\n", "s", "k", "v"},
    {"HeaderWithTextAfterBracket", "[s] trailing\r\nk=v\r\n", "s", "k", "v"},
    {"HeaderNameRunsToLastBracket", "[a]b]\r\nk=v\r\n", "a]b", "k", "v"},
    {"OpenBracketAloneIsNoHeader", "[a]\r\n[s\r\nk=v\r\n", "a", "k", "v"},
    {"OpenBracketAloneDoesNotStartASection", "[a]\r\n[s\r\nk=v\r\n", "s", "k", kFallback},
    {"EntriesBeforeAnyHeaderBelongToNoSection", "k=v\r\n[s]\r\n", "s", "k", kFallback},
    // Entries
    {"KeyAndValueTrimmed", "[s]\r\n \t k \t = \t v w \t \r\n", "s", "k", "v w"},
    {"SplitAtFirstEquals", "[s]\r\nk==a=b\r\n", "s", "k", "=a=b"},
    {"LineWithoutEqualsNeverMatches", "[s]\r\nk\r\nk v\r\n", "s", "k", kFallback},
    {"SemicolonLineIsOrdinary", "[s]\r\n;k=v\r\n", "s", ";k", "v"},
    {"SemicolonKeyIsNotTheKey", "[s]\r\n;k=v\r\n", "s", "k", kFallback},
    {"HashLineIsOrdinary", "[s]\r\n# k=v\r\n", "s", "# k", "v"},
    {"EmptyValueIsNotTheDefault", "[s]\r\nk=\r\n", "s", "k", ""},
    {"BlankValueIsNotTheDefault", "[s]\r\nk=   \r\n", "s", "k", ""},
    // Case and duplicates
    {"SectionWithoutCase", "[SeCoUrS]\r\nk=v\r\n", "secours", "k", "v"},
    {"KeyWithoutCase", "[s]\r\nPORT=COM3\r\n", "s", "port", "COM3"},
    {"FirstOfDuplicateKeysWins", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "1"},
    {"FirstOfDuplicateSectionsWins", "[s]\r\nk=1\r\n[S]\r\nk=2\r\n", "s", "k", "1"},
    {"LaterDuplicateSectionIsNotSearched", "[s]\r\na=1\r\n[s]\r\nk=2\r\n", "s", "k", kFallback},
    {"KeyOfAnotherSectionIsNotSeen", "[a]\r\nk=1\r\n[s]\r\nx=2\r\n", "s", "k", kFallback},
    {"MissingSection", "[a]\r\nk=1\r\n", "s", "k", kFallback},
    // Quotes: one matching pair around the whole value
    {"DoubleQuotesRemoved", "[s]\r\nk=\" v \"\r\n", "s", "k", " v "},
    {"SingleQuotesRemoved", "[s]\r\nk='v'\r\n", "s", "k", "v"},
    {"OnlyOnePairRemoved", "[s]\r\nk=\"\"v\"\"\r\n", "s", "k", "\"v\""},
    {"UnmatchedQuotesKept", "[s]\r\nk=\"v'\r\n", "s", "k", "\"v'"},
    {"QuoteInsideKept", "[s]\r\nk=a\"b\"\r\n", "s", "k", "a\"b\""},
    {"LoneQuoteKept", "[s]\r\nk=\"\r\n", "s", "k", "\""},
    {"EmptyQuotesGiveEmptyText", "[s]\r\nk=''\r\n", "s", "k", ""},
    // Length
    {"ValueReadUpTo2047Characters", "[s]\r\nk=" + std::string(3000, 'x') + "\r\n", "s", "k", std::string(2047, 'x')},
    {"Value2047CharactersWhole", "[s]\r\nk=" + std::string(2047, 'y') + "\r\n", "s", "k", std::string(2047, 'y')},
    // A byte-order mark, as some editors save one before the first section
    {"ByteOrderMarkBeforeTheFirstSection", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "v"},
    {"ByteOrderMarkBeforeBlankLines", "\xEF\xBB\xBF\r\n[s]\r\nk=v\r\n", "s", "k", "v"},
    {"Windows1252TextUnchanged",
     "[s]\r\nk=Fran\xE7"
     "ais\r\n",
     "s", "k",
     "Fran\xE7"
     "ais"},
};

class ProfileFileReads : public ProfileFileTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileFileReads, ReadStringGivesExpectedText)
{
    // The case's bytes are written exactly, line breaks and all.
    TempDir::WriteBytes(Path(), GetParam().text);
    EXPECT_EQ(File().ReadString(GetParam().section, GetParam().key, kFallback), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileFileReads, testing::ValuesIn(kReadCases), CaseName<ReadCase>);

TEST_F(ProfileFileTest, MissingFileGivesTheDefaultAndIsNotCreated)
{
    EXPECT_EQ(File().ReadString("s", "k", "COM2"), "COM2");
    EXPECT_EQ(File().ReadInteger("s", "k", 7), 7);
    EXPECT_TRUE(File().ReadBool("s", "k", true));
    // Reads never create the file.
    EXPECT_FALSE(fs::exists(Path()));
}

// ---------------------------------------------------------------------------
// Integers and Booleans
// ---------------------------------------------------------------------------

struct IntegerCase {
    const char* name;
    const char* value; // nullptr: no such key
    std::int32_t expected;
};

void PrintTo(const IntegerCase& c, std::ostream* out)
{
    *out << c.name;
}

// Fallback 42 throughout.
const IntegerCase kIntegerCases[] = {
    {"Decimal", "9", 9},
    {"Negative", "-5", -5},
    {"Dollar", "$9", 9},
    {"DollarUpper32Bits", "$FFFFFFFF", -1},
    {"ZeroXLower", "0x9", 9},
    {"ZeroXUpper", "0X1f", 31},
    {"ZeroXAloneIsNoNumber", "0x", 42},
    {"DollarAloneIsNoNumber", "$", 42},
    {"Word", "oui", 42},
    {"Empty", "", 42},
    {"Quoted", "\"12\"", 12},
    {"TrailingText", "12a", 42},
    {"DecimalOutOfRange", "2147483648", 42},
    {"Missing", nullptr, 42},
};

class ProfileFileIntegers : public ProfileFileTest, public testing::WithParamInterface<IntegerCase> {};

TEST_P(ProfileFileIntegers, ReadIntegerAcceptsTheSettingsSyntax)
{
    const char* value = GetParam().value;
    // A nullptr row writes the section without any k line.
    TempDir::WriteBytes(Path(), value ? std::string("[s]\r\nk=") + value + "\r\n" : "[s]\r\n");
    // Quotes are stripped before parsing, so "12" reads as 12; an empty value, text after digits,
    // a prefix without digits and values past INT32_MAX all give the fallback 42.
    EXPECT_EQ(File().ReadInteger("s", "k", 42), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Syntax, ProfileFileIntegers, testing::ValuesIn(kIntegerCases), CaseName<IntegerCase>);

TEST_F(ProfileFileTest, BooleansAreIntegersTrueForAnythingButZero)
{
    TempDir::WriteBytes(Path(), "[s]\r\ntwo=2\r\nzero=0\r\nword=oui\r\nhex=0x0\r\n");
    const TProfileFile file = File();
    EXPECT_TRUE(file.ReadBool("s", "two", false));
    EXPECT_FALSE(file.ReadBool("s", "zero", true));
    // 0x0 parses as zero, so it is false.
    EXPECT_FALSE(file.ReadBool("s", "hex", true));
    // A word is no integer, so it reads as whatever default is passed.
    EXPECT_TRUE(file.ReadBool("s", "word", true));
    EXPECT_FALSE(file.ReadBool("s", "word", false));
    EXPECT_TRUE(file.ReadBool("s", "missing", true));
}

TEST_F(ProfileFileTest, IntegersAndBooleansAreWrittenInDecimal)
{
    TProfileFile file = File();
    file.WriteInteger("s", "n", -12);
    file.WriteBool("s", "yes", true);
    file.WriteBool("s", "no", false);
    // New keys are appended in order under one new section with CRLF breaks, with true and false
    // stored as 1 and 0.
    EXPECT_EQ(TempDir::ReadBytes(Path()), "[s]\r\nn=-12\r\nyes=1\r\nno=0\r\n");
}

// ---------------------------------------------------------------------------
// Writing: the file before, one write or erase, the file after
// ---------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::optional<std::string> before; // nothing: no file
    const char* section;
    const char* key; // nullptr: erase the section
    const char* value;
    std::optional<std::string> after; // nothing: still no file
};

void PrintTo(const WriteCase& c, std::ostream* out)
{
    *out << c.name;
}

// Writing rules the rows show: a replaced entry is rewritten as key=value, keeping the file's key
// spelling but not its padding and touching no other byte; an unchanged value leaves the line
// alone. The value loses its leading blanks and is cut at its first line break. A new key goes
// after the last non-blank line of the first section of that name, using the line break the file
// already uses. A missing section is appended, with CRLF in a new or empty file. Erasing removes
// every section of the name up to the next header, and a byte-order mark stays first.
const WriteCase kWriteCases[] = {
    // Replacing a value
    {"ReplaceKeepsKeySpelling", "[S]\r\n  Port = COM1 \r\nx=1\r\n", "s", "port", "COM2", "[S]\r\nPort=COM2\r\nx=1\r\n"},
    {"ReplaceTouchesNoOtherByte", "; note \n[s]\rk=1\r\n  odd line \n\n[t]\r\nk=1", "s", "k", "2",
     "; note \n[s]\rk=2\r\n  odd line \n\n[t]\r\nk=1"},
    {"ReplaceLastLineWithoutBreak", "[s]\r\nk=1", "s", "k", "2", "[s]\r\nk=2"},
    {"ReplaceFirstOfDuplicates", "[s]\r\nk=1\r\nk=2\r\n[s]\r\nk=3\r\n", "s", "K", "9",
     "[s]\r\nk=9\r\nk=2\r\n[s]\r\nk=3\r\n"},
    {"SameValueChangesNothing", "[s]\r\n k =  v \r\n", "s", "k", "v", "[s]\r\n k =  v \r\n"},
    {"LeadingBlanksOfValueDropped", "[s]\r\nk=1\r\n", "s", "k", "  \t v", "[s]\r\nk=v\r\n"},
    {"ValueCutAtLineBreak", "[s]\r\nk=1\r\n", "s", "k", "v\r\n[evil]\r\nx=1", "[s]\r\nk=v\r\n"},
    // Adding a key
    {"NewKeyAfterLastLineOfSection", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", "z", "3",
     "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
    {"NewKeyAfterOrdinaryLine", "[a]\r\nx=1\r\n; remark\r\n[b]\r\n", "a", "z", "3",
     "[a]\r\nx=1\r\n; remark\r\nz=3\r\n[b]\r\n"},
    {"NewKeyInEmptySection", "[a]\r\n[b]\r\n", "a", "z", "3", "[a]\r\nz=3\r\n[b]\r\n"},
    {"NewKeyAtEndWithoutBreak", "[a]\r\nx=1", "a", "z", "3", "[a]\r\nx=1\r\nz=3\r\n"},
    {"NewKeyTakesTheFilesLineBreak", "[a]\nx=1\n", "a", "z", "3", "[a]\nx=1\nz=3\n"},
    {"NewKeyInFirstOfDuplicateSections", "[a]\r\nx=1\r\n[A]\r\nz=0\r\n", "a", "z", "3",
     "[a]\r\nx=1\r\nz=3\r\n[A]\r\nz=0\r\n"},
    {"LineWithoutEqualsIsNotTheKey", "[a]\r\nz\r\n", "a", "z", "3", "[a]\r\nz\r\nz=3\r\n"},
    // Adding a section
    {"NewSectionAppended", "[a]\r\nx=1\r\n", "b", "y", "2", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
    {"NewSectionAfterLastLineWithoutBreak", "[a]\nx=1", "b", "y", "2", "[a]\nx=1\n[b]\ny=2\n"},
    {"NewSectionInEmptyFile", "", "b", "y", "2", "[b]\r\ny=2\r\n"},
    {"NewFile", std::nullopt, "secours", "port", "COM1", "[secours]\r\nport=COM1\r\n"},
    // Erasing a section
    {"EraseTakesEveryLineUpToTheNextHeader", "[a]\r\nx=1\r\n\r\n[s]\r\nk=1\r\n; c\r\n\r\n[b]\r\ny=2", "S", nullptr,
     nullptr, "[a]\r\nx=1\r\n\r\n[b]\r\ny=2"},
    {"EraseLastSection", "[a]\nx=1\n[s]\nk=1", "s", nullptr, nullptr, "[a]\nx=1\n"},
    {"EraseEverySectionOfTheName", "[s]\r\nk=1\r\n[b]\r\n[S]\r\nk=2\r\n", "s", nullptr, nullptr, "[b]\r\n"},
    {"EraseMissingSectionChangesNothing", "[a]\r\nx=1", "s", nullptr, nullptr, "[a]\r\nx=1"},
    {"EraseInMissingFileCreatesNothing", std::nullopt, "s", nullptr, nullptr, std::nullopt},
    // A byte-order mark stays where it is
    {"ReplaceKeepsTheByteOrderMark", "\xEF\xBB\xBF[s]\r\nk=1\r\n", "s", "k", "2", "\xEF\xBB\xBF[s]\r\nk=2\r\n"},
    {"NewKeyKeepsTheByteOrderMark", "\xEF\xBB\xBF[s]\r\n", "s", "k", "2", "\xEF\xBB\xBF[s]\r\nk=2\r\n"},
    {"NewSectionAfterALoneByteOrderMark", "\xEF\xBB\xBF", "b", "y", "2", "\xEF\xBB\xBF[b]\r\ny=2\r\n"},
    {"EraseFirstSectionKeepsTheByteOrderMark", "\xEF\xBB\xBF[s]\r\nk=1\r\n[b]\r\n", "s", nullptr, nullptr,
     "\xEF\xBB\xBF[b]\r\n"},
};

class ProfileFileWrites : public ProfileFileTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileFileWrites, FileAfterTheWriteIsAsExpected)
{
    const WriteCase& c = GetParam();
    // A missing before means no file at all, which differs from an empty file.
    if (c.before)
        TempDir::WriteBytes(Path(), *c.before);
    TProfileFile file = File();
    // A null key selects EraseSection instead of a write.
    if (c.key)
        file.WriteString(c.section, c.key, c.value);
    else
        file.EraseSection(c.section);

    // A missing after means no file may exist, so erasing in a missing file must not leave an
    // empty one.
    if (!c.after) {
        EXPECT_FALSE(fs::exists(Path()));
        return;
    }
    const std::string after = TempDir::ReadBytes(Path());
    EXPECT_EQ(after, *c.after) << HexDump(after);
    // Only test.ini may remain, so any temporary or backup file made while saving must be gone.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"test.ini"});
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileFileWrites, testing::ValuesIn(kWriteCases), CaseName<WriteCase>);

// The text held in memory follows the file's rules byte for byte (a missing
// file is the empty text).
class ProfileTextWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileTextWrites, TextAfterTheWriteIsAsTheFileWouldBe)
{
    const WriteCase& c = GetParam();
    // value_or("") makes a missing file the empty text, so the rows with nullopt compare against
    // empty bytes.
    TProfileText text(c.before.value_or(""));
    if (c.key)
        text.WriteString(c.section, c.key, c.value);
    else
        text.EraseSection(c.section);
    // Hex dumps are compared so that a difference shows up as bytes, line breaks included.
    EXPECT_EQ(HexDump(text.Bytes()), HexDump(c.after.value_or("")));
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileTextWrites, testing::ValuesIn(kWriteCases), CaseName<WriteCase>);

TEST(ProfileText, ReadsAsTheFileReadsAndAddsAnEmptySection)
{
    // The look-up ignores case and strips the padding and the quote pair, as the file does.
    TProfileText text("[Sites ID]\r\n SiteID00 = '12' \r\n");
    EXPECT_EQ(text.ReadString("sites id", "siteid00", kFallback), "12");
    EXPECT_EQ(text.ReadString("Sites ID", "SiteID01", kFallback), kFallback);
    EXPECT_TRUE(text.HasSection("SITES ID"));
    // Adding a section that exists in any case leaves the bytes unchanged, while on empty text it
    // writes the header with a CRLF.
    text.AddSection("Sites ID");
    EXPECT_EQ(text.Bytes(), "[Sites ID]\r\n SiteID00 = '12' \r\n");
    TProfileText empty;
    empty.AddSection("Sites ID");
    EXPECT_EQ(empty.Bytes(), "[Sites ID]\r\n");
    EXPECT_TRUE(empty.HasSection("Sites ID"));
}

// What a settings text looks like, against what a damaged or wrongly
// deciphered one looks like.
TEST(ProfileText, WellFormedOnlyForSettingsText)
{
    // The rows show that each line, the last included, must end in a break and be blank, a header,
    // a key=value entry or a remark starting with ;. NUL, DEL and escape bytes make the text fail,
    // while tabs and Windows-1252 letters pass, and the empty text is well-formed.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"[a]\r\nk=v\r\n", true},
        {"[a]\nk=v\n\n\t\n", true},
        {"[a]\r\nk=caf\xE9\r\n", true},                       // a Windows-1252 letter
        {"; codes du site\r\n[a]\r\n# k=0\r\nk=v\r\n", true}, // remarks written by hand
        {"[a]\r\nk=v", false},                                // cut inside its last line
        {"[a]\r\nk=v\r\nSiteI\r\n", false},                   // a line that is neither header nor entry
        {std::string("[a]\r\nk=\0\r\n", 9), false},
        {"[a]\r\nk=\x7F\r\n", false},
        {"[a]\r\nk=\x1B\r\n", false},
    };
    // The trace is a hex dump because the texts hold control bytes.
    for (const auto& [text, wellFormed] : cases) {
        SCOPED_TRACE(HexDump(text));
        EXPECT_EQ(TProfileText(text).WellFormed(), wellFormed);
    }
}

TEST_F(ProfileFileTest, WrittenValuesReadBack)
{
    TProfileFile file = File();
    file.WriteString("Sites ID", "SiteID00", "12");
    // The value is stored with its quotes and read back without them.
    file.WriteString("Sites ID", "SiteID03", "'quoted'");
    file.WriteString("secours", "port", "COM1");
    // Replaces the earlier line instead of adding a second one.
    file.WriteString("Sites ID", "SiteID00", "13");
    EXPECT_EQ(file.ReadString("sites id", "siteid00", ""), "13");
    EXPECT_EQ(file.ReadString("Sites ID", "SiteID03", ""), "quoted");
    EXPECT_EQ(file.ReadString("secours", "port", ""), "COM1");
}

TEST_F(ProfileFileTest, ASnapshotReadsTheFileOnceForAllItsLookUps)
{
    // The two [a] sections make the snapshot follow the first-section rule too.
    TempDir::WriteBytes(Path(), "[a]\r\nx=1\r\n[s]\r\nk=0x10\r\nb=2\r\n[a]\r\ny=3\r\n");
    const TProfileSnapshot snapshot(Path());
    // The file is removed before any look-up, so every answer below must come from the bytes read
    // when the snapshot was built.
    fs::remove(Path());
    EXPECT_EQ(snapshot.ReadError(), 0);
    EXPECT_EQ(snapshot.ReadInteger("s", "k", 0), 16);
    EXPECT_TRUE(snapshot.ReadBool("S", "B", false));
    EXPECT_EQ(snapshot.ReadString("a", "x", kFallback), "1");
    EXPECT_EQ(snapshot.ReadString("a", "y", kFallback), kFallback) << "the first section of a name only";
    EXPECT_EQ(snapshot.Find("s", "absent"), std::nullopt);
    // A snapshot of a missing file records ENOENT as its read error rather than throwing.
    EXPECT_EQ(TProfileSnapshot(Path()).ReadError(), ENOENT);
}

// Thousands of sections of one name, each erased in the same single pass.
TEST_F(ProfileFileTest, EraseSectionTakesEveryDuplicateOfAHugeFile)
{
    std::string before;
    std::string after;
    // 20000 rounds, each a [Sites ID] section followed by a section that must survive.
    for (int i = 0; i < 20000; ++i) {
        before += "[Sites ID]\r\nSiteID00=" + std::to_string(i) + "\r\n[keep" + std::to_string(i) + "]\r\nx=1\r\n";
        after += "[keep" + std::to_string(i) + "]\r\nx=1\r\n";
    }
    TempDir::WriteBytes(Path(), before);
    // Lower case still matches every Sites ID header.
    File().EraseSection("sites id");
    EXPECT_EQ(TempDir::ReadBytes(Path()), after);
}

TEST_F(ProfileFileTest, AKeyAddedToAHugeSectionGoesAfterItsLastLine)
{
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    // The blank line before [t] shows that the new key goes before it, right after the last entry.
    TempDir::WriteBytes(Path(), "[s]\r\n" + body + "\r\n[t]\r\n");
    File().WriteString("s", "new", "v");
    // Replaces the old last line in place, leaving new after it.
    File().WriteString("s", "k199999", "w");
    EXPECT_EQ(TempDir::ReadBytes(Path()),
              "[s]\r\n" + body.substr(0, body.size() - 16) + "k199999=w\r\nnew=v\r\n\r\n[t]\r\n");
}

// ---------------------------------------------------------------------------
// Files treated kindly: links, owners, pipes and devices
// ---------------------------------------------------------------------------

TEST_F(ProfileFileTest, ASymbolicLinkIsWrittenThroughAndStaysALink)
{
    fs::create_directory(dir.File("real"));
    const std::string target = dir.File("real/secours.ini");
    TempDir::WriteBytes(target, "[s]\r\nk=1\r\n");
    fs::create_symlink("real/secours.ini", Path()); // relative, as users make them
    File().WriteString("s", "k", "2");
    // Erasing a missing section also goes through the link without replacing it.
    File().EraseSection("t");
    EXPECT_TRUE(fs::is_symlink(Path()));
    // The link still names the same relative target.
    EXPECT_EQ(fs::read_symlink(Path()), fs::path("real/secours.ini"));
    EXPECT_EQ(TempDir::ReadBytes(target), "[s]\r\nk=2\r\n");
    // Nothing extra is left beside the target.
    EXPECT_EQ(FilesIn(dir.File("real")), std::vector<std::string>{"secours.ini"});
}

TEST_F(ProfileFileTest, WriteKeepsThePermissionBits)
{
    TempDir::WriteBytes(Path(), "[s]\r\nk=1\r\n");
    // That is mode 0640.
    const auto bits = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(Path(), bits);
    File().WriteString("s", "k", "2");
    // The save leaves exactly these bits.
    EXPECT_EQ(fs::status(Path()).permissions(), bits);
}

// ---------------------------------------------------------------------------
// Refused writes: reported, and the file left as it was. The tests may run
// as root, whom the system lets write anywhere; the layer refuses a file or
// folder without any write bit all the same.
// ---------------------------------------------------------------------------

const char* const kOriginal = "[s]\r\nk=1\r\n";

TEST_F(ProfileFileTest, ReadOnlyFileInWritableFolderIsRefusedAndKept)
{
    TempDir::WriteBytes(Path(), kOriginal);
    // No write bit is left for anyone, so the write is refused even when the test runs as root.
    fs::permissions(Path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string refusal = CannotWrite(Path());
    EXPECT_EQ(RefusalOf([&] { File().WriteString("s", "k", "2"); }), refusal);
    // Adding a new section is refused just the same.
    EXPECT_EQ(RefusalOf([&] { File().WriteString("t", "k", "2"); }), refusal);
    EXPECT_EQ(RefusalOf([&] { File().EraseSection("s"); }), refusal);
    EXPECT_EQ(TempDir::ReadBytes(Path()), kOriginal);
    // No temporary file is left behind either.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"test.ini"});
    // Writing what is already stored is refused all the same.
    EXPECT_EQ(RefusalOf([&] { File().WriteString("s", "k", "1"); }), refusal);
}

TEST_F(ProfileFileTest, ReadOnlyFolderIsRefusedAndItsFileKept)
{
    TempDir::WriteBytes(Path(), kOriginal);
    // The folder keeps read and search for its owner but loses every write bit.
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    const std::string refusal = CannotWrite(Path());
    EXPECT_EQ(RefusalOf([&] { File().WriteString("s", "k", "2"); }), refusal);
    EXPECT_EQ(RefusalOf([&] { File().EraseSection("s"); }), refusal);
    const std::string other = dir.File("new.ini");
    // A file that does not exist yet is refused with its own path in the message.
    EXPECT_EQ(RefusalOf([&] { TProfileFile(other).WriteString("s", "k", "2"); }), CannotWrite(other));
    // Owner access is given back before the contents are checked.
    fs::permissions(dir.Path(), fs::perms::owner_all);
    EXPECT_EQ(TempDir::ReadBytes(Path()), kOriginal);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"test.ini"});
}

TEST_F(ProfileFileTest, WriteAsRootKeepsTheOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    TempDir::WriteBytes(Path(), kOriginal);
    // The file goes to another user and group, and the save made as root must keep them.
    ASSERT_EQ(::chown(Path().c_str(), 65534, 65534), 0);
    fs::permissions(Path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    File().WriteString("s", "k", "2");
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "a save made as root must leave the file its owner's";
    EXPECT_EQ(st.st_gid, 65534u);
    // 07777 also takes in the setuid, setgid and sticky bits, which must stay clear.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(TempDir::ReadBytes(Path()), "[s]\r\nk=2\r\n");
}

// A pipe without a writer would hold a reader forever, and a device would
// give endless bytes: both read as an unreadable file and are refused for
// writing, and stay what they are.
struct SpecialFileCase {
    const char* name;
    std::function<void(const std::string& path)> make;
};

class ProfileFileSpecial : public ProfileFileTest, public testing::WithParamInterface<SpecialFileCase> {};

TEST_P(ProfileFileSpecial, IsNeitherWaitedOnNorReplaced)
{
    // test.ini is replaced by the case's pipe, device link or folder.
    GetParam().make(Path());
    // Reading gives the default without waiting or reading endlessly.
    EXPECT_EQ(File().ReadString("s", "k", kFallback), kFallback);
    EXPECT_NE(TProfileSnapshot(Path()).ReadError(), 0);
    try {
        File().WriteString("s", "k", "1");
        ADD_FAILURE() << "the write was not refused";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), CannotWrite(Path()));
        // Code carries a non-zero error value for the refusal.
        EXPECT_NE(e.Code(), 0);
    }
    EXPECT_THROW(File().EraseSection("s"), EIniFileException);
    // It is still not a regular file after both refused writes.
    EXPECT_FALSE(fs::is_regular_file(Path()));
}

// Three kinds: a named pipe, a symbolic link to /dev/zero and a folder.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProfileFileSpecial,
    testing::Values(SpecialFileCase{"NamedPipe",
                                    [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
                    SpecialFileCase{"Device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
                    SpecialFileCase{"Folder", [](const std::string& path) { fs::create_directory(path); }}),
    CaseName<SpecialFileCase>);

TEST_F(ProfileFileTest, MissingFolderIsRefused)
{
    // The parent folder does not exist; the write is refused and the folder is not created either.
    const std::string path = dir.File("absent/test.ini");
    EXPECT_EQ(RefusalOf([&] { TProfileFile(path).WriteString("s", "k", "1"); }), CannotWrite(path));
    EXPECT_FALSE(fs::exists(dir.File("absent")));
}

} // namespace
} // namespace brindor
