/*
 * Tests reading and writing the secours.ini settings file through LoadSettings, SaveSettingsOnOk
 * and SaveSettingsOnClose, with the program's folder pointed at a temporary folder for each test.
 * Parameterised load cases write a file, or none, and compare the loaded Settings with the
 * expected ones. Save cases start from an optional file and compare the exact bytes written after
 * an OK press or a close. Further tests check that saved values load back, that each moment writes
 * its own key set, and that refused writes raise EIniFileException. In the refused-write tests,
 * whatever was written before the failure stays on disk.
 */
#include "app/SettingsFile.h"

#include "base/Helpers.h"
#include "base/ProfileFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sys/resource.h>

namespace brindor {

// EXPECT_EQ on two Settings prints its operands through this overload when it fails; it sits in
// namespace brindor so that argument-dependent lookup finds it for the Settings type.
void PrintTo(const Settings& s, std::ostream* os)
{
    *os << "{port=" << s.port << " bauds=" << s.bauds << " parity=" << s.parity << " databits=" << s.dataBits
        << " stopbits=" << s.stopBits << " log=" << s.log << " BadgeProx=" << s.badgeProx
        << " BadgeCRIC=" << s.badgeCric << "}";
}

namespace {

namespace fs = std::filesystem;

// The program's folder is a fresh temporary folder; secours.ini lives there.
class SettingsFileTest : public ::testing::Test {
protected:
    // AppFilePath and the settings functions resolve against this path, so secours.ini lands in
    // m_dir rather than beside the real executable.
    SettingsFileTest() { SetProgramFilePathForTesting(m_dir.File("brindor")); }
    ~SettingsFileTest() override { SetProgramFilePathForTesting(""); }

    std::string IniPath() const { return m_dir.File("secours.ini"); }
    void WriteIni(const std::string& text) const { test::TempDir::WriteBytes(IniPath(), text); }
    std::string IniText() const { return test::TempDir::ReadBytes(IniPath()); }
    bool IniExists() const { return fs::exists(IniPath()); }

    // The message of the EIniFileException that `save` raises, or a note
    // that it raised none.
    static std::string RefusalOf(const std::function<void()>& save)
    {
        // Only EIniFileException is caught; any other exception type leaves the lambda and fails
        // the test on its own.
        try {
            save();
        } catch (const EIniFileException& e) {
            return e.Message();
        }
        // A save that does not throw yields this text, so the EXPECT_EQ against RefusalText shows
        // the missing refusal instead of passing silently.
        return "(no exception)";
    }

    std::string RefusalText() const
    {
        // The literal is split after the hex escape because 'c' is a hex digit: written as one
        // literal, the escape would absorb the following "c" and form a different character.
        return "Impossible d'\xE9"
               "crire dans " +
               IniPath();
    }

    // Each test gets its own empty folder, and it lives for the whole test, so cases never see
    // another case's secours.ini.
    test::TempDir m_dir;
};

// ---------------------------------------------------------------------------
// Loading

struct LoadCase {
    const char* name;
    // When this is empty, no secours.ini is written before LoadSettings runs.
    std::optional<std::string> file; // nothing: no file at all
    Settings expected;
};

// gtest prints the parameter in failure messages through this overload; printing only the case
// name keeps those lines short.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsLoad : public SettingsFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, GivesTheValuesTheFileMeans)
{
    const LoadCase& c = GetParam();
    if (c.file)
        WriteIni(*c.file);
    // The comparison uses Settings equality, so every field must match, not only the keys the
    // case's file names.
    EXPECT_EQ(LoadSettings(), c.expected);
    // The NoFile case is the one that proves this: the folder is empty before the load and must
    // still be empty after it.
    EXPECT_EQ(IniExists(), c.file.has_value()) << "loading must never create the file";
}

std::string Section(const std::string& lines)
{
    // Every case uses CRLF line ends and the section name the loader reads; the OtherSectionOnly
    // case shows that the same keys under another section are ignored.
    return "[secours]\r\n" + lines;
}

// The rules of the settings file: defaults when absent, "log" and
// "BadgeCRIC" on only for 1, "BadgeProx" on for anything but 0, integers in
// decimal, "$" or "0x" hexadecimal, and ordinals outside their lists falling
// back to the key's default.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(LoadCase{"NoFile", std::nullopt, Settings{}},
                      LoadCase{"OtherSectionOnly", "[autre]\r\nport=COM1\r\nlog=0\r\n", Settings{}},
                      LoadCase{"EveryKey",
                               Section("port=COM1\r\nbauds=9\r\nparity=2\r\ndatabits=3\r\nstopbits=2\r\nlog=0\r\n"
                                       "BadgeProx=1\r\nBadgeCRIC=1\r\n"),
                               Settings{.port = "COM1",
                                        .bauds = 9,
                                        .parity = 2,
                                        .dataBits = 3,
                                        .stopBits = 2,
                                        .log = false,
                                        .badgeProx = true,
                                        .badgeCric = true}},
                      LoadCase{"DevicePathAsPort", Section("port=/dev/ttyUSB0\r\n"), Settings{.port = "/dev/ttyUSB0"}},
                      LoadCase{"LogTwoIsOff", Section("log=2\r\n"), Settings{.log = false}},
                      LoadCase{"LogWordGivesDefault", Section("log=non\r\n"), Settings{.log = true}},
                      LoadCase{"BadgeProxTwoIsOn", Section("BadgeProx=2\r\n"), Settings{.badgeProx = true}},
                      LoadCase{"BadgeProxZeroIsOff", Section("BadgeProx=0\r\n"), Settings{.badgeProx = false}},
                      LoadCase{"BadgeCricOneIsOn", Section("BadgeCRIC=1\r\n"), Settings{.badgeCric = true}},
                      LoadCase{"BadgeCricTwoIsOff", Section("BadgeCRIC=2\r\n"), Settings{.badgeCric = false}},
                      LoadCase{"BadgeCricOuiGivesDefault", Section("BadgeCRIC=oui\r\n"), Settings{.badgeCric = false}},
                      LoadCase{"BaudsDecimal", Section("bauds=9\r\n"), Settings{.bauds = 9}},
                      LoadCase{"BaudsZeroX", Section("bauds=0x9\r\n"), Settings{.bauds = 9}},
                      LoadCase{"BaudsDollar", Section("bauds=$9\r\n"), Settings{.bauds = 9}},
                      LoadCase{"BaudsNotANumber", Section("bauds=neuf\r\n"), Settings{}},
                      LoadCase{"BaudsLastOrdinal", Section("bauds=15\r\n"), Settings{.bauds = 15}},
                      LoadCase{"BaudsAsARate", Section("bauds=19200\r\n"), Settings{}},
                      LoadCase{"BaudsPastTheList", Section("bauds=16\r\n"), Settings{}},
                      LoadCase{"ParityLastOrdinal", Section("parity=4\r\n"), Settings{.parity = 4}},
                      LoadCase{"ParityPastTheList", Section("parity=5\r\n"), Settings{}},
                      LoadCase{"ParityNegative", Section("parity=-1\r\n"), Settings{}},
                      LoadCase{"DataBitsLastOrdinal", Section("databits=3\r\n"), Settings{.dataBits = 3}},
                      LoadCase{"DataBitsAsACount", Section("databits=8\r\n"), Settings{}},
                      LoadCase{"StopBitsLastOrdinal", Section("stopbits=2\r\n"), Settings{.stopBits = 2}},
                      LoadCase{"StopBitsPastTheList", Section("stopbits=3\r\n"), Settings{}},
                      LoadCase{"OneBadOrdinalLeavesTheOthers", Section("bauds=9\r\nparity=7\r\ndatabits=3\r\n"),
                               Settings{.bauds = 9, .dataBits = 3}}),
    [](const ::testing::TestParamInfo<LoadCase>& tc) { return std::string(tc.param.name); });

// The copy of secours.ini in the current directory holds a non-default port and log=0, so getting
// default Settings proves that only the file beside the program is read.
TEST_F(SettingsFileTest, LoadLooksBesideTheProgramNotInTheCurrentDirectory)
{
    test::TempDir elsewhere;
    test::TempDir::WriteBytes(elsewhere.File("secours.ini"), Section("port=COM7\r\nlog=0\r\n"));
    test::CurrentDirGuard cwd(elsewhere.Path());
    EXPECT_EQ(SettingsFilePath(), AppFilePath("secours.ini"));
    EXPECT_EQ(LoadSettings(), Settings{});
}

// ---------------------------------------------------------------------------
// Saving: the two key sets, their order and the exact file text

enum class Moment { Ok, Close };

// before is the file text written first (empty means no file), moment chooses which save runs, and
// after is the exact file text expected, CRLFs included.
struct SaveCase {
    const char* name;
    std::optional<std::string> before;
    Moment moment;
    Settings settings;
    std::string after;
};

void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsSave : public SettingsFileTest, public ::testing::WithParamInterface<SaveCase> {};

// The whole file is compared byte for byte, so both the key order and the unchanged lines around
// the section count.
TEST_P(SettingsSave, WritesItsKeySetInOrder)
{
    const SaveCase& c = GetParam();
    if (c.before)
        WriteIni(*c.before);
    if (c.moment == Moment::Ok)
        SaveSettingsOnOk(c.settings);
    else
        SaveSettingsOnClose(c.settings);
    EXPECT_EQ(IniText(), c.after);
}

// The port's design values, as an OK press finds them.
const Settings kDesign{.port = "COM1", .bauds = 9, .parity = 0, .dataBits = 3, .stopBits = 0};

// An OK save writes port, bauds, parity, databits, stopbits, BadgeProx and log, in that order. A
// close save writes log and then BadgeCRIC instead of BadgeProx. In the cases below, keys already
// present are replaced where they stand, and new keys go at the end of [secours], before the next
// section.
const std::string kAfterOk = Section("port=COM1\r\nbauds=9\r\nparity=0\r\ndatabits=3\r\nstopbits=0\r\n"
                                     "BadgeProx=0\r\nlog=1\r\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSave,
    ::testing::Values(
        SaveCase{"OkWithoutFileHasNoBadgeCric", std::nullopt, Moment::Ok, kDesign, kAfterOk},
        SaveCase{
            "CloseWithoutFileHasNoBadgeProx", std::nullopt, Moment::Close,
            Settings{.port = "COM1", .bauds = 9, .dataBits = 3, .log = false, .badgeProx = true, .badgeCric = true},
            Section("port=COM1\r\nbauds=9\r\nparity=0\r\ndatabits=3\r\nstopbits=0\r\nlog=0\r\n"
                    "BadgeCRIC=1\r\n")},
        SaveCase{"CloseAfterOkAddsBadgeCricAtTheEnd", kAfterOk, Moment::Close,
                 Settings{.port = "COM3",
                          .bauds = 13,
                          .parity = 2,
                          .dataBits = 2,
                          .stopBits = 1,
                          .log = false,
                          .badgeProx = false,
                          .badgeCric = false},
                 Section("port=COM3\r\nbauds=13\r\nparity=2\r\ndatabits=2\r\nstopbits=1\r\n"
                         "BadgeProx=0\r\nlog=0\r\nBadgeCRIC=0\r\n")},
        SaveCase{"OkReplacesInPlaceAndKeepsTheRest",
                 "; r\xE9glages\r\n[secours]\r\nBadgeCRIC=1\r\nlog=0\r\nport=COM2\r\nautre=x\r\n[fin]\r\na=1\r\n",
                 Moment::Ok, Settings{.port = "COM4", .bauds = 7, .badgeProx = true},
                 "; r\xE9glages\r\n[secours]\r\nBadgeCRIC=1\r\nlog=1\r\nport=COM4\r\nautre=x\r\nbauds=7\r\n"
                 "parity=0\r\ndatabits=0\r\nstopbits=0\r\nBadgeProx=1\r\n[fin]\r\na=1\r\n"}),
    [](const ::testing::TestParamInfo<SaveCase>& tc) { return std::string(tc.param.name); });

// Neither save alone writes all eight keys: OK leaves out BadgeCRIC and close leaves out
// BadgeProx. Running both writes every field, so the loaded Settings can equal the saved ones
// field for field.
TEST_F(SettingsFileTest, WhatIsSavedLoadsBack)
{
    const Settings settings{.port = "/dev/ttyS1",
                            .bauds = 13,
                            .parity = 4,
                            .dataBits = 2,
                            .stopBits = 1,
                            .log = false,
                            .badgeProx = true,
                            .badgeCric = true};
    SaveSettingsOnOk(settings);
    SaveSettingsOnClose(settings);
    EXPECT_EQ(LoadSettings(), settings);
}

// OK writes BadgeProx=0 and log=1. The close then rewrites log as 0 but leaves BadgeProx
// untouched, so badgeProx=true never reaches the file, while log=false does.
TEST_F(SettingsFileTest, BadgeProxReachesTheFileOnlyThroughOk)
{
    SaveSettingsOnOk(kDesign);
    Settings changed = kDesign;
    changed.badgeProx = true;
    changed.log = false;
    SaveSettingsOnClose(changed);
    const Settings loaded = LoadSettings();
    EXPECT_FALSE(loaded.badgeProx);
    EXPECT_FALSE(loaded.log);
}

// ---------------------------------------------------------------------------
// Refused writes

TEST_F(SettingsFileTest, ReadOnlyFileIsRefusedAndLeftAsItWas)
{
    const std::string before = Section("port=COM5\r\n");
    WriteIni(before);
    // Removing every write bit makes opening the file for writing fail, for the OK set and for the
    // close set alike.
    fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(RefusalOf([] { SaveSettingsOnOk(kDesign); }), RefusalText());
    EXPECT_EQ(RefusalOf([] { SaveSettingsOnClose(kDesign); }), RefusalText());
    // Neither refused save may truncate or partly rewrite the file.
    EXPECT_EQ(IniText(), before);
}

TEST_F(SettingsFileTest, ReadOnlyFolderIsRefusedWithoutCreatingTheFile)
{
    // Read and execute on the folder allow entering and listing it but not adding an entry, so
    // secours.ini cannot be created.
    fs::permissions(m_dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(RefusalOf([] { SaveSettingsOnOk(kDesign); }), RefusalText());
    EXPECT_FALSE(IniExists());
}

// The file already holds exactly what kDesign would write, so the save is refused because the file
// cannot be opened for writing, not because of anything it would change.
TEST_F(SettingsFileTest, ReadOnlyFileIsRefusedEvenWhenItAlreadyHoldsTheValues)
{
    // A read-only file cannot be written, whatever it holds: the OK press
    // must fail (and so keep the port open) even when nothing changed.
    WriteIni(kAfterOk);
    fs::permissions(IniPath(), fs::perms::owner_read);
    EXPECT_EQ(RefusalOf([] { SaveSettingsOnOk(kDesign); }), RefusalText());
    EXPECT_EQ(IniText(), kAfterOk);
}

// Lets files grow to `bytes` at most for its lifetime: a longer write fails
// with EFBIG (the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered. Exceeding RLIMIT_FSIZE then makes the write
    // fail with EFBIG instead of ending the test process.
    explicit FileSizeLimit(rlim_t bytes) : m_previousHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    // Filled by getrlimit in the constructor body; the empty initializer only gives it a defined
    // value until then.
    rlimit m_previous{};
    void (*m_previousHandler)(int);
};

TEST_F(SettingsFileTest, KeysWrittenBeforeARefusalStayWritten)
{
    // The disk fills up after "parity": the three keys before it are in the
    // file, the rest of the OK set is not.
    const std::string upToParity = Section("port=COM1\r\nbauds=9\r\nparity=0\r\n");
    std::string message;
    {
        // The limit equals the byte count of the section line plus the port, bauds and parity
        // lines. The write of "databits=3" is therefore the first to go past it.
        FileSizeLimit limit(upToParity.size());
        // The limit's scope ends before the assertions and before IniText reads the file, so
        // nothing else in the test, gtest's own output included, runs under the lowered limit.
        message = RefusalOf([] { SaveSettingsOnOk(kDesign); });
    }
    EXPECT_EQ(message, RefusalText());
    // The three keys written before the failing one stay in the file; the failed save does not
    // roll them back.
    EXPECT_EQ(IniText(), upToParity);
}

} // namespace
} // namespace brindor
