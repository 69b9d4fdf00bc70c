/*
 * Checks how the site codes are kept in an enciphered clavier.dll, taken up from a plain
 * codes.txt, loaded into the shared SiteCodeTable, shown as lines and saved from a memo. The
 * SiteCodeStore fixture sets up a cipher manager with the site-code pass phrase, points the
 * current directory at an empty folder, and empties the table before and after each test. Its
 * helpers write plain or enciphered files and decipher clavier.dll into scratch space to read what
 * it holds. Parameterized suites run damaged files and several umasks through the same fixture;
 * further tests cover which folder is read or written, file modes and named pipes.
 */
#include "crypto/SiteCodes.h"

#include "base/Helpers.h"
#include "base/ProfileFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace brindor {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;
using Table = std::array<std::string, kSiteCodeCount>;

// Every entry starts as "00000", the form in which an absent code loads, and the listed values
// fill indexes 0, 1, ... in order.
Table TableOf(std::initializer_list<const char*> first)
{
    Table table;
    table.fill("00000");
    std::size_t i = 0;
    for (const char* entry : first)
        table[i++] = entry;
    return table;
}

// The program's folder, the user's folders and the current directory are
// temporary folders, so a file read or written in the wrong one shows; the
// site-code files are the user's (~/.config/brindor/ here). The cipher
// manager is set up as the window sets up its own.
class SiteCodeStore : public testing::Test {
protected:
    // Members are built in declaration order and m_currentDir is declared last, so elsewhere is
    // already constructed when its path is taken.
    SiteCodeStore() : m_currentDir(elsewhere.Path())
    {
        // hash is declared before cipher, so it is destroyed after the cipher that was handed its
        // address.
        cipher.SetMode(TCipherMode::cmCTS);
        cipher.SetHashManager(&hash);
        cipher.SetPassPhrase(kSiteCodePassPhrase);
        // SiteCodeTable is shared by all tests, so it is emptied on entry and again on exit.
        SiteCodeTable.fill("");
    }

    ~SiteCodeStore() override { SiteCodeTable.fill(""); }

    void TearDown() override
    {
        // The current directory is elsewhere, so any file found there came from a relative path.
        EXPECT_TRUE(fs::is_empty(elsewhere.Path())) << "a site-code file went to the current directory";
    }

    std::string Plain() const { return locations.ConfigFile("codes.txt"); }
    std::string Dll() const { return locations.ConfigFile("clavier.dll"); }

    void WritePlain(const std::string& text) const { locations.WriteConfigFile("codes.txt", text); }

    // The plain text that a clavier.dll holds, deciphered aside.
    std::string Deciphered(const std::string& dllPath)
    {
        // Deciphering goes to scratch rather than the configuration folder, so this helper adds no
        // file to the ones the tests count there.
        const std::string aside = scratch.File("deciphered");
        cipher.DecipherFile(dllPath, aside);
        return test::TempDir::ReadBytes(aside);
    }

    // What clavier.dll holds, after checking no plain codes.txt is left.
    TProfileText Stored()
    {
        EXPECT_FALSE(fs::exists(Plain())) << "codes.txt left in plain form";
        return TProfileText(Deciphered(Dll()));
    }

    // Stores `text` as clavier.dll, as a previous run would have left it.
    void WriteDll(const std::string& text, const std::string& path = "")
    {
        // The plain text goes to scratch first because EncipherFile works from a file; the
        // configuration folder is created because no save has made it yet.
        const std::string source = scratch.File("plain");
        test::TempDir::WriteBytes(source, text);
        fs::create_directories(locations.ConfigDir());
        cipher.EncipherFile(source, path.empty() ? Dll() : path);
    }

    test::FileLocations locations;
    test::TempDir elsewhere;
    test::TempDir scratch;
    THashManager hash;
    TCipherManager cipher;

private:
    test::CurrentDirGuard m_currentDir;
};

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

TEST_F(SiteCodeStore, NoSiteCodeFileFailsAndKeepsTheTable)
{
    // A preset entry shows that the failed load leaves the table alone; entry 1 stays empty
    // instead of becoming "00000".
    SiteCodeTable[0] = "00042";
    try {
        LoadSiteCodes(cipher);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Le fichier de configuration clavier.dll ou code.txt est introuvable");
    }
    EXPECT_EQ(SiteCodeTable[0], "00042");
    EXPECT_EQ(SiteCodeTable[1], "");
    EXPECT_FALSE(fs::exists(Dll()));
}

TEST_F(SiteCodeStore, PlainFileIsReadEncipheredAndDeleted)
{
    const std::string text = "[Sites ID]\r\nSiteID00=1234\r\nSiteID01=567\r\n";
    WritePlain(text);

    // Going by every load in these tests, the result holds the thousands digit of codes 0 to 3,
    // then the last three digits of each of those codes: 01234 and 00567 give 1, 0, 0, 0, then
    // 234, 567, 000, 000.
    EXPECT_EQ(LoadSiteCodes(cipher), "1000234567000000");
    EXPECT_EQ(SiteCodeTable, TableOf({"01234", "00567"}));
    EXPECT_FALSE(fs::exists(Plain()));
    ASSERT_TRUE(fs::exists(Dll()));
    // The stored bytes differ from the plain text, and deciphering them gives it back byte for
    // byte, CR LF included.
    EXPECT_NE(test::TempDir::ReadBytes(Dll()), text);
    EXPECT_EQ(Deciphered(Dll()), text);
}

TEST_F(SiteCodeStore, EntriesArePaddedOrCutToFiveCharacters)
{
    // The section header is matched whatever its case, since [sites id] is read as the site
    // section; 123456 keeps its last five characters.
    WritePlain("[sites id]\nSiteID00=\nSiteID02=123456\nSiteID03=7\nSiteID04=abc\nSiteID05=99999\n"
               "[Autre]\nSiteID01=55\n");
    LoadSiteCodes(cipher);
    // Missing (SiteID01 belongs to another section), empty, too long, short,
    // not a number, exactly five.
    EXPECT_EQ(SiteCodeTable, TableOf({"00000", "00000", "23456", "00007", "00abc", "99999"}));
}

TEST_F(SiteCodeStore, ClavierDllWinsOverAStalePlainFile)
{
    // With both files present, the enciphered one is loaded and the plain one is deleted without
    // its code 22 being used.
    WriteDll("[Sites ID]\r\nSiteID00=11\r\n");
    WritePlain("[Sites ID]\r\nSiteID00=22\r\n");
    LoadSiteCodes(cipher);
    EXPECT_EQ(SiteCodeTable[0], "00011");
    EXPECT_FALSE(fs::exists(Plain()));
}

// A clavier.dll that does not decipher to a settings text with the site
// section must never load as sixteen "00000" codes (which the configuration
// push would write into the reader): each damage is refused, and nothing
// changes, neither the table nor the file.
struct DamageCase {
    const char* name;
    // damage receives the fixture and the well-formed enciphered text to cut from.
    std::function<std::string(SiteCodeStore&, const std::string& good)> damage; // the bytes of the damaged file
};

// Prints a case by its name in test output.
void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Another section comes before the site section, so a file damaged partway may still decipher to
// some settings text.
const std::string kGoodCodes = "[Autre]\r\ncle=valeur\r\n[Sites ID]\r\nSiteID00=1234\r\nSiteID01=567\r\n"
                               "SiteID02=89\r\nSiteID03=4242\r\n";

// Uses its own hash and cipher managers and returns the enciphered bytes, so a file can be made
// with any pass phrase without touching the fixture's cipher.
std::string Enciphered(const std::string& text, const char* phrase)
{
    THashManager hash;
    TCipherManager other;
    other.SetMode(TCipherMode::cmCTS);
    other.SetHashManager(&hash);
    other.SetPassPhrase(phrase);
    return other.EncipherBytes(text);
}

std::string RandomBytes(std::size_t count)
{
    // Seeded from BRINDOR_TEST_SEED when it is set, otherwise from random_device; the seed is
    // printed so a failing random file can be made again.
    const char* fromEnvironment = std::getenv("BRINDOR_TEST_SEED");
    const std::uint32_t seed =
        fromEnvironment ? static_cast<std::uint32_t>(std::stoul(fromEnvironment)) : std::random_device{}();
    std::cout << "random clavier.dll, BRINDOR_TEST_SEED=" << seed << "\n";
    std::mt19937 random(seed);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes += static_cast<char>(random() & 0xFFu);
    return bytes;
}

class DamagedSiteCodeFile : public SiteCodeStore, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedSiteCodeFile, IsRefusedAndKeptAsItWas)
{
    const std::string damaged = GetParam().damage(*this, Enciphered(kGoodCodes, kSiteCodePassPhrase));
    locations.WriteConfigFile("clavier.dll", damaged);
    // A preset code shows that the refused load leaves the table as it was.
    SiteCodeTable[0] = "00042";

    EXPECT_EQ(CheckSiteCodeFile(cipher), SiteCodeFileState::Unreadable);
    try {
        LoadSiteCodes(cipher);
        FAIL() << "loaded";
    } catch (const ESiteCodesUnreadable& error) {
        EXPECT_EQ(error.Message(), kSiteCodesUnreadable);
    }
    // state starts as Readable, so the check sees ShowSiteCodes overwrite it.
    SiteCodeFileState state = SiteCodeFileState::Readable;
    EXPECT_EQ(ShowSiteCodes(cipher, &state), std::nullopt);
    EXPECT_EQ(state, SiteCodeFileState::Unreadable);
    EXPECT_EQ(SiteCodeTable[0], "00042");
    // Compared as hex dumps so a mismatch prints readable bytes; the damaged file must stay the
    // same byte for byte.
    EXPECT_EQ(test::HexDump(test::TempDir::ReadBytes(Dll())), test::HexDump(damaged));
    EXPECT_FALSE(fs::exists(Plain()));

    // Pressing OK with an empty memo keeps the file for someone to look at;
    // typing the codes again replaces it with a readable one.
    SaveSiteCodes(cipher, {"", "abc"});
    // Neither an empty line nor abc is a code, so that save leaves the file untouched.
    EXPECT_EQ(test::HexDump(test::TempDir::ReadBytes(Dll())), test::HexDump(damaged));
    // One real code makes the save replace the damaged file with a readable one; 77 then loads as
    // 00077, giving thousands digit 0 and last digits 077 in the first code's places.
    SaveSiteCodes(cipher, {"77"});
    EXPECT_EQ(TProfileText(Deciphered(Dll())).ReadString("Sites ID", "SiteID00", ""), "77");
    EXPECT_EQ(LoadSiteCodes(cipher), "0000077000000000");
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedSiteCodeFile,
    ::testing::Values(
        // Cut inside a block: the tail deciphers to noise.
        DamageCase{"CutInsideABlock", [](SiteCodeStore&, const std::string& good) { return good.substr(0, 45); }},
        // Cut at a block boundary: what is left deciphers cleanly, but its
        // last line has lost its end.
        DamageCase{"CutAtABlockBoundary", [](SiteCodeStore&, const std::string& good) { return good.substr(0, 40); }},
        DamageCase{"RandomBytes", [](SiteCodeStore&, const std::string&) { return RandomBytes(333); }},
        DamageCase{"OtherPassPhrase",
                   [](SiteCodeStore&, const std::string&) { return Enciphered(kGoodCodes, "KAV Pu0"); }},
        DamageCase{"EmptyFile", [](SiteCodeStore&, const std::string&) { return std::string(); }},
        DamageCase{"SettingsWithoutTheSiteSection",
                   [](SiteCodeStore&, const std::string&) {
                       // Deciphers cleanly to settings text, but with no Sites ID section, which
                       // must still count as unreadable.
                       return Enciphered("[Autre]\r\ncle=valeur\r\n", kSiteCodePassPhrase);
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& param) { return std::string(param.param.name); });

// Codes dropped in as codes.txt mend a damaged clavier.dll.
TEST_F(SiteCodeStore, PlainFileBesideADamagedClavierDllReplacesIt)
{
    // Fifty bytes of 0x01 do not decipher to settings text.
    locations.WriteConfigFile("clavier.dll", std::string(50, '\x01'));
    ASSERT_EQ(CheckSiteCodeFile(cipher), SiteCodeFileState::Unreadable);
    WritePlain("[Sites ID]\r\nSiteID00=31\r\n");
    // With a codes.txt beside it, the check reports Readable, and the load below replaces the
    // damaged file from it.
    EXPECT_EQ(CheckSiteCodeFile(cipher), SiteCodeFileState::Readable);
    EXPECT_EQ(LoadSiteCodes(cipher), "0000031000000000");
    EXPECT_FALSE(fs::exists(Plain()));
    EXPECT_EQ(Deciphered(Dll()), "[Sites ID]\r\nSiteID00=31\r\n");
}

TEST_F(SiteCodeStore, UntouchedFileLoadsAndChecksReadable)
{
    // Enciphered in memory and written as is, so the test can check that loading leaves those
    // exact bytes; 1234, 567, 89 and 4242 give thousands digits 1, 0, 0, 4 and last digits 234,
    // 567, 089, 242.
    const std::string untouched = Enciphered(kGoodCodes, kSiteCodePassPhrase);
    locations.WriteConfigFile("clavier.dll", untouched);
    EXPECT_EQ(CheckSiteCodeFile(cipher), SiteCodeFileState::Readable);
    EXPECT_EQ(LoadSiteCodes(cipher), "1004234567089242");
    EXPECT_EQ(CheckSiteCodeFile(cipher), SiteCodeFileState::Readable);
    EXPECT_EQ(test::TempDir::ReadBytes(Dll()), untouched) << "loading rewrote clavier.dll";
    // Loading left no second file, plain or deciphered, in the configuration folder.
    EXPECT_EQ(test::FilesIn(locations.ConfigDir()), Lines({"clavier.dll"}));
}

TEST_F(SiteCodeStore, PlainFileWithoutItsLastLineBreakIsTakenUp)
{
    WritePlain("[Sites ID]\nSiteID00=5");
    EXPECT_EQ(LoadSiteCodes(cipher), "0000005000000000");
    EXPECT_FALSE(fs::exists(Plain()));
    // The taken-up text gains CR LF after its last line, while the earlier LF is kept as it was.
    EXPECT_EQ(Deciphered(Dll()), "[Sites ID]\nSiteID00=5\r\n");
    EXPECT_EQ(CheckSiteCodeFile(cipher), SiteCodeFileState::Readable);
}

// Where codes.txt would be written, a link points at a file that must never
// come to exist: the plain codes are deciphered into memory and enciphered
// from memory, never written out.
TEST_F(SiteCodeStore, PlainCodesNeverReachTheDisk)
{
    // The link dangles: fs::exists on it reports false, and any write through it would create the
    // leak file.
    const std::string leak = scratch.File("leaked-codes.txt");
    fs::create_directories(locations.ConfigDir());
    fs::create_symlink(leak, Plain());
    SaveSiteCodes(cipher, {"12", "345"});
    LoadSiteCodes(cipher);
    SaveSiteCodes(cipher, {"6"});
    LoadSiteCodes(cipher);
    EXPECT_EQ(SiteCodeTable[0], "00006");
    EXPECT_FALSE(fs::exists(leak));
    // codes.txt is still the link, so nothing removed or replaced it.
    EXPECT_TRUE(fs::is_symlink(Plain()));
}

TEST_F(SiteCodeStore, ClavierDllIsFoundWhateverTheCaseOfItsName)
{
    WriteDll("[Sites ID]\r\nSiteID00=31\r\n");
    const std::string upper = locations.ConfigFile("CLAVIER.DLL");
    // Only the upper-case name exists now; load and save must find the file under that name.
    fs::rename(Dll(), upper);

    LoadSiteCodes(cipher);
    EXPECT_EQ(SiteCodeTable[0], "00031");
    SaveSiteCodes(cipher, {"32"});
    LoadSiteCodes(cipher);
    EXPECT_EQ(SiteCodeTable[0], "00032");

    // Still one site-code file, under the name it had.
    EXPECT_TRUE(fs::exists(upper));
    EXPECT_FALSE(fs::exists(Dll()));
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

TEST_F(SiteCodeStore, SavedLinesKeepTheirIndexAndLoadBack)
{
    // Memo line n is stored under SiteCodeKey(n); blank and non-number lines leave their key out
    // without shifting later lines, so 7 stays at SiteID03.
    SaveSiteCodes(cipher, {"12", "", "abc", "7"});

    const TProfileText codes = Stored();
    EXPECT_EQ(codes.ReadString("Sites ID", "SiteID00", "absent"), "12");
    EXPECT_EQ(codes.ReadString("Sites ID", "SiteID01", "absent"), "absent");
    EXPECT_EQ(codes.ReadString("Sites ID", "SiteID02", "absent"), "absent");
    EXPECT_EQ(codes.ReadString("Sites ID", "SiteID03", "absent"), "7");
    // Table{} holds only empty strings: the fixture emptied the table and saving must leave it
    // that way.
    EXPECT_EQ(SiteCodeTable, Table{}) << "saving must not refresh the table";

    // Codes 00012 and 00007 load as 0000, then 012, 000, 000, 007.
    EXPECT_EQ(LoadSiteCodes(cipher), "0000012000000007");
    EXPECT_EQ(SiteCodeTable, TableOf({"00012", "00000", "00000", "00007"}));
    // Show lists the stored codes in key order, without padding and without the skipped lines.
    EXPECT_EQ(ShowSiteCodes(cipher), Lines({"12", "7"}));
}

TEST_F(SiteCodeStore, SixteenLinesLoadBackAndASeventeenthIsStoredOnly)
{
    Lines memo;
    // The values 1001, 2002, ..., 17017 are all different, so a shifted or dropped line shows.
    for (int i = 1; i <= 17; ++i)
        memo.push_back(std::to_string(i * 1000 + i));
    SaveSiteCodes(cipher, memo);
    // The seventeenth line is written under SiteID16 even though the table has no place for it.
    EXPECT_EQ(Stored().ReadString("Sites ID", "SiteID16", ""), "17017");

    LoadSiteCodes(cipher);
    for (std::size_t i = 0; i < kSiteCodeCount; ++i)
        EXPECT_EQ(SiteCodeTable[i], PadLeft(memo[i], 5, '0')) << i;
    Lines shown = memo;
    shown.pop_back();
    // Show also leaves out the seventeenth code, so it lists only the keys the table covers.
    EXPECT_EQ(ShowSiteCodes(cipher), shown);
}

TEST_F(SiteCodeStore, LinesAreReadWithTheRuntimeIntegerSyntax)
{
    struct Case {
        const char* line;
        const char* stored; // nullptr: skipped
    };
    // Leading spaces are accepted, but trailing and inner blanks are not; $ and 0x mark hex ($1F
    // is 31); a sign is taken, with + dropped; leading zeros go; 2147483648, one past the largest
    // 32-bit int, is refused.
    const std::vector<Case> cases = {
        {"  12", "12"}, {"12 ", nullptr},        {"$1F", "31"},   {"0x10", "16"}, {"-5", "-5"},
        {"+8", "8"},    {"2147483648", nullptr}, {"\t", nullptr}, {"007", "7"},   {"1 2", nullptr},
    };
    Lines memo;
    for (const Case& c : cases)
        memo.push_back(c.line);
    SaveSiteCodes(cipher, memo);

    const TProfileText codes = Stored();
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(std::string("line '") + cases[n].line + "'");
        // Line n's key is SiteCodeKey(n), so a skipped line leaves only its own key absent.
        EXPECT_EQ(codes.ReadString("Sites ID", SiteCodeKey(n), "<skipped>"),
                  cases[n].stored ? cases[n].stored : "<skipped>");
    }
}

TEST_F(SiteCodeStore, SavingReplacesTheSectionAndKeepsOthers)
{
    // The old section holds SiteID05, which the memo does not set, and the new section must not
    // keep it.
    WriteDll("[Autre]\r\ncle=valeur\r\n[Sites ID]\r\nSiteID00=1\r\nSiteID05=6\r\n");
    SaveSiteCodes(cipher, {"", "2"});

    const TProfileText codes = Stored();
    EXPECT_EQ(codes.ReadString("Autre", "cle", ""), "valeur");
    // The blank first line removes SiteID00 instead of keeping the old value 1.
    EXPECT_EQ(codes.ReadString("Sites ID", "SiteID00", "absent"), "absent");
    EXPECT_EQ(codes.ReadString("Sites ID", "SiteID01", "absent"), "2");
    EXPECT_EQ(codes.ReadString("Sites ID", "SiteID05", "absent"), "absent");
}

TEST_F(SiteCodeStore, EmptyMemoWithoutSiteCodeFileCreatesNothing)
{
    // Blank, spaces-only and non-number lines give no code to store.
    EXPECT_NO_THROW(SaveSiteCodes(cipher, {"", "  ", "abc"}));
    // Nothing was written beside the program either.
    EXPECT_TRUE(fs::is_empty(locations.Program().Path()));
    EXPECT_FALSE(fs::exists(locations.ConfigDir())) << "the user's folder is made by the first save only";
}

// The section stays, empty: a file that says "no codes" is not a damaged
// one.
TEST_F(SiteCodeStore, EmptyMemoClearsStoredCodes)
{
    WriteDll("[Sites ID]\r\nSiteID00=1\r\n");
    // An empty memo on an existing file writes just the section header.
    SaveSiteCodes(cipher, {});
    EXPECT_EQ(Deciphered(Dll()), "[Sites ID]\r\n");
    LoadSiteCodes(cipher);
    // TableOf({}) is all 00000: an empty section loads, unlike a file with no section at all.
    EXPECT_EQ(SiteCodeTable, TableOf({}));
}

TEST_F(SiteCodeStore, SavingTakesUpAPlainFileAndRemovesIt)
{
    WritePlain("[Sites ID]\r\nSiteID00=1\r\n");
    // The plain file's code 1 is replaced by the memo's 3, and the plain file is gone afterwards.
    SaveSiteCodes(cipher, {"3"});
    EXPECT_FALSE(fs::exists(Plain()));
    EXPECT_EQ(Deciphered(Dll()), "[Sites ID]\r\nSiteID00=3\r\n");
}

// ---------------------------------------------------------------------------
// Who may read the site codes
// ---------------------------------------------------------------------------

// The process's file-creation mask for the object's lifetime.
class UmaskGuard {
public:
    // umask sets the new mask and returns the old one, which the destructor puts back.
    explicit UmaskGuard(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_previous); }
    // Not copyable, so the old mask is put back exactly once.
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t m_previous;
};

// Any read, write or execute bit for group or others.
constexpr auto kGroupOrOthers = fs::perms::group_all | fs::perms::others_all;

class SiteCodePrivacy : public SiteCodeStore, public testing::WithParamInterface<mode_t> {};

// Whatever the mask lets through, a clavier.dll created here is its owner's
// alone, saved from the memo or taken up from a plain codes.txt.
TEST_P(SiteCodePrivacy, NewClavierDllIsReadableByItsOwnerOnly)
{
    // Mask 0 would let a plain create give everyone access, yet the file must still end up with no
    // group or others bits.
    UmaskGuard mask(GetParam());
    SaveSiteCodes(cipher, {"1234"});
    ASSERT_TRUE(fs::exists(Dll()));
    EXPECT_EQ(fs::status(Dll()).permissions() & kGroupOrOthers, fs::perms::none);
    EXPECT_NE(fs::status(Dll()).permissions() & fs::perms::owner_read, fs::perms::none);

    // The same rule applies to a clavier.dll created by taking up codes.txt rather than by saving.
    fs::remove(Dll());
    WritePlain("[Sites ID]\r\nSiteID00=1234\r\n");
    LoadSiteCodes(cipher);
    ASSERT_TRUE(fs::exists(Dll()));
    EXPECT_EQ(fs::status(Dll()).permissions() & kGroupOrOthers, fs::perms::none);
}

INSTANTIATE_TEST_SUITE_P(Masks, SiteCodePrivacy, testing::Values(mode_t{0}, mode_t{002}, mode_t{022}),
                         [](const testing::TestParamInfo<mode_t>& param) {
                             // Builds names from the group and others digits: 022 gives Umask022,
                             // 002 gives Umask002, and 0 gives Umask000.
                             return "Umask0" + std::to_string(param.param >> 3 & 7) + std::to_string(param.param & 7);
                         });

// The operator's own choice for an existing file stands.
TEST_F(SiteCodeStore, ExistingClavierDllKeepsItsPermissions)
{
    WriteDll("[Sites ID]\r\nSiteID00=1\r\n");
    // Owner read and write plus group read, a mode that differs from what a new file gets.
    const auto chosen = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(Dll(), chosen, fs::perm_options::replace);
    SaveSiteCodes(cipher, {"42"});
    EXPECT_EQ(fs::status(Dll()).permissions(), chosen);
    LoadSiteCodes(cipher);
    EXPECT_EQ(fs::status(Dll()).permissions(), chosen);
}

// ---------------------------------------------------------------------------
// Showing
// ---------------------------------------------------------------------------

TEST_F(SiteCodeStore, ShowGivesNothingWhenNoSiteCodeFileExists)
{
    // A preset entry shows that Show does not load into the table.
    SiteCodeTable[3] = "00009";
    EXPECT_EQ(ShowSiteCodes(cipher), std::nullopt);
    EXPECT_EQ(SiteCodeTable[3], "00009");
}

TEST_F(SiteCodeStore, ShowLeavesOutZerosAndNonNumbers)
{
    // abc, 0 and -5 are left out; 00420 is shown without its leading zeros.
    WritePlain("[Sites ID]\r\nSiteID00=abc\r\nSiteID01=0\r\nSiteID02=-5\r\nSiteID07=00420\r\n");
    EXPECT_EQ(ShowSiteCodes(cipher), Lines({"420"}));
}

TEST_F(SiteCodeStore, ShowSwallowsCipherErrors)
{
    WriteDll("[Sites ID]\r\nSiteID00=1\r\n");
    // A manager with neither a hash manager nor a pass phrase cannot decipher the file.
    TCipherManager withoutKey;
    withoutKey.SetMode(TCipherMode::cmCTS);
    EXPECT_EQ(ShowSiteCodes(withoutKey), std::nullopt);
    EXPECT_THROW(LoadSiteCodes(withoutKey), Exception);
    // Both failures leave the table as the fixture emptied it.
    EXPECT_EQ(SiteCodeTable, Table{});
}

// ---------------------------------------------------------------------------
// Where the files are
// ---------------------------------------------------------------------------

TEST_F(SiteCodeStore, AnAdministratorsClavierDllIsReadWhileTheUserHasNoneAndNeverWritten)
{
    // A clavier.dll beside the program stands for one an administrator left there.
    const std::string administrator = locations.ProgramFile("clavier.dll");
    WriteDll("[Sites ID]\r\nSiteID00=41\r\n", administrator);
    const std::string administratorBytes = test::TempDir::ReadBytes(administrator);
    // The program folder is made read-only for its owner, so any write there would fail.
    fs::permissions(locations.Program().Path(), fs::perms::owner_read | fs::perms::owner_exec);

    // With no user file, the program folder's file is read.
    EXPECT_EQ(ShowSiteCodes(cipher), Lines({"41"}));
    SaveSiteCodes(cipher, {"42"});
    EXPECT_EQ(ShowSiteCodes(cipher), Lines({"42"})) << "the user's own codes win from then on";
    // The administrator's file keeps its bytes, and no file is added beside it.
    EXPECT_EQ(test::TempDir::ReadBytes(administrator), administratorBytes);
    EXPECT_EQ(test::FilesIn(locations.Program().Path()), Lines({"clavier.dll"}));
    EXPECT_NE(Deciphered(Dll()).find("SiteID00=42"), std::string::npos);
}

TEST_F(SiteCodeStore, TheUsersFolderAndFilesAreReadableByTheUserOnly)
{
    SaveSiteCodes(cipher, {"12"});
    // Keeps only the permission bits of the status, so other bits cannot spoil the comparison.
    const auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; };
    // Right after the first save, the folder is 0700 and the file 0600.
    EXPECT_EQ(mode(locations.ConfigDir().string()), fs::perms::owner_all);
    EXPECT_EQ(mode(Dll()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::FilesIn(locations.ConfigDir()), Lines({"clavier.dll"})) << "the codes went to disk in plain form";
    // Loading must not widen the file's mode or leave another file behind.
    LoadSiteCodes(cipher);
    EXPECT_EQ(mode(Dll()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::FilesIn(locations.ConfigDir()), Lines({"clavier.dll"}));
}

TEST(SiteCodeStorePortable, FilesStayBesideTheProgramWhenSecoursIniIsThere)
{
    // Portable layout: the file list below expects secours.ini beside the program.
    test::FileLocations locations(/*portable=*/true);
    THashManager hash;
    TCipherManager cipher;
    cipher.SetMode(TCipherMode::cmCTS);
    cipher.SetHashManager(&hash);
    cipher.SetPassPhrase(kSiteCodePassPhrase);
    SaveSiteCodes(cipher, {"7"});
    EXPECT_EQ(ShowSiteCodes(cipher), Lines({"7"}));
    EXPECT_EQ(test::FilesIn(locations.Program().Path()), Lines({"clavier.dll", "secours.ini"}));
    EXPECT_FALSE(fs::exists(locations.ConfigDir()));
    // There is no fixture here, so the shared table is emptied by hand.
    SiteCodeTable.fill("");
}

#ifndef _WIN32 // named pipes of the file system are POSIX's
// A named pipe in a site-code file's place would block the cipher forever.
TEST_F(SiteCodeStore, APipeInPlaceOfASiteCodeFileIsRefusedByName)
{
    // One name at a time, with each pipe removed before the next.
    for (const char* name : {"clavier.dll", "codes.txt"}) {
        SCOPED_TRACE(name);
        fs::create_directories(locations.ConfigDir());
        const std::string path = locations.ConfigFile(name);
        // Mode 0600 makes the pipe the user's own; mkfifo returns 0 on success.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        std::string message;
        // message stays empty if the save does not throw, and the checks below then fail.
        try {
            SaveSiteCodes(cipher, {"1"});
        } catch (const Exception& e) {
            message = e.Message();
        }
        // The message must name the path and say it is not a regular file.
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("n'est pas un fichier ordinaire"), std::string::npos) << message;
        // Show also refuses the pipe and returns nothing.
        EXPECT_EQ(ShowSiteCodes(cipher), std::nullopt);
        fs::remove(path);
    }
}
#endif

TEST(SiteCodeKeys, HaveAtLeastTwoDigits)
{
    // Indexes are padded to two digits and longer ones are not cut: 100 gives SiteID100.
    EXPECT_EQ(SiteCodeKey(0), "SiteID00");
    EXPECT_EQ(SiteCodeKey(15), "SiteID15");
    EXPECT_EQ(SiteCodeKey(100), "SiteID100");
}

} // namespace
} // namespace brindor
