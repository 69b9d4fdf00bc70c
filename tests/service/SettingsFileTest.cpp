/*
 * Checks how secours.ini is loaded and saved: which values each written key gives, which default
 * replaces a missing or out-of-range one, and the remarks and read errors LoadSettingsWithRemarks
 * reports. Saving writes one key set on OK and another on close. Keys already in the section are
 * replaced where they stand, new ones are appended, and the exact file text is compared. Refused
 * writes raise EIniFileException naming the path, keep keys already written and create nothing.
 * Each test runs in fresh temporary folders from test::FileLocations; the administrator's copy,
 * portable mode and the user's folder rights come last.
 */
#include "service/SettingsFile.h"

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
#include <sys/stat.h>

namespace brindor {

// Lets googletest print every field of a Settings value when an equality check fails; it sits in
// namespace brindor so argument-dependent lookup finds it beside Settings.
void PrintTo(const Settings& s, std::ostream* os)
{
    *os << "{port=" << s.port << " bauds=" << s.bauds << " parity=" << s.parity << " databits=" << s.dataBits
        << " stopbits=" << s.stopBits << " log=" << s.log << " BadgeProx=" << s.badgeProx
        << " BadgeCRIC=" << s.badgeCric << "}";
}

namespace {

namespace fs = std::filesystem;

// The program and the user's folders are fresh temporary folders; the
// program is installed (no secours.ini beside it), so secours.ini is the
// user's, in <config home>/brindor/.
class SettingsFileTest : public ::testing::Test {
protected:
    // The user's copy is the one these tests write and inspect; IniText reads raw bytes, so CRLF
    // endings and a byte order mark are compared exactly.
    std::string IniPath() const { return m_locations.ConfigFile("secours.ini"); }
    void WriteIni(const std::string& text) const { m_locations.WriteConfigFile("secours.ini", text); }
    std::string IniText() const { return test::TempDir::ReadBytes(IniPath()); }
    bool IniExists() const { return fs::exists(IniPath()); }

    // The message of the EIniFileException that `save` raises, or a note
    // that it raised none.
    static std::string RefusalOf(const std::function<void()>& save)
    {
        // Only EIniFileException is caught, so any other exception escapes and fails the test; a
        // save that succeeds returns a text no refusal message can equal.
        try {
            save();
        } catch (const EIniFileException& e) {
            return e.Message();
        }
        return "(no exception)";
    }

    std::string RefusalText() const
    {
        // The literal is split right after the \xE9 escape because a hex escape would otherwise
        // take the following c as one more hex digit.
        return "Impossible d'\xE9"
               "crire dans " +
               IniPath();
    }

    test::FileLocations m_locations;
};

// ---------------------------------------------------------------------------
// Loading

struct LoadCase {
    const char* name;
    std::optional<std::string> file; // nothing: no file at all
    Settings expected;
};

// Prints only the case name, so a failure names the row instead of dumping the optional file text.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases fix each ordinal's range: bauds 0 to 15, parity 0 to 4, databits 0 to 3, stopbits 0 to
// 2. So bauds=19200 and databits=8 fall back to 0, and parity=7 beside bauds=9 and databits=3
// resets parity alone. A file without [secours] keys gives Settings{}, not the first-start
// Settings::Design().
class SettingsLoading : public SettingsFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoading, GivesTheValuesTheFileMeans)
{
    const LoadCase& c = GetParam();
    if (c.file)
        WriteIni(*c.file);
    // The values must match exactly, and the file exists afterwards only in the cases that wrote
    // one.
    EXPECT_EQ(LoadSettings(), c.expected);
    EXPECT_EQ(IniExists(), c.file.has_value()) << "loading must never create the file";
}

std::string Section(const std::string& lines)
{
    // Case texts use a [secours] header and CRLF endings, the same form the saves write.
    return "[secours]\r\n" + lines;
}

// The rules of the settings file: defaults when absent, "log" and
// "BadgeCRIC" on only for 1, "BadgeProx" on for anything but 0, integers in
// decimal, "$" or "0x" hexadecimal, and ordinals outside their lists falling
// back to the key's default.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoading,
    // No file at all is a first start: the reader's line. A file without the
    // keys keeps each key's own default.
    ::testing::Values(LoadCase{"NoFile", std::nullopt, Settings::Design()},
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

// The current directory holds a secours.ini with port COM7, yet the path stays the user's file,
// and since that file is absent the load gives the first-start values.
TEST_F(SettingsFileTest, LoadNeverLooksInTheCurrentDirectory)
{
    test::TempDir elsewhere;
    test::TempDir::WriteBytes(elsewhere.File("secours.ini"), Section("port=COM7\r\nlog=0\r\n"));
    test::CurrentDirGuard cwd(elsewhere.Path());
    EXPECT_EQ(SettingsFilePath(), IniPath());
    EXPECT_EQ(LoadSettings(), Settings::Design());
}

// ---------------------------------------------------------------------------
// Saving: the two key sets, their order and the exact file text

enum class Moment { Ok, Close };

// before is the file text ahead of the save, or no file at all; after is the exact text expected
// once the save has run.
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

TEST_P(SettingsSave, WritesItsKeySetInOrder)
{
    const SaveCase& c = GetParam();
    if (c.before)
        WriteIni(*c.before);
    // The moment picks the key set. OK writes port, bauds, parity, databits and stopbits, then
    // BadgeProx and log. Close writes the same five port keys, then log and BadgeCRIC.
    if (c.moment == Moment::Ok)
        SaveSettingsOnOk(c.settings);
    else
        SaveSettingsOnClose(c.settings);
    EXPECT_EQ(IniText(), c.after);
}

// The port's design values, as an OK press finds them.
const Settings kDesign{.port = "COM1", .bauds = 9, .parity = 0, .dataBits = 3, .stopBits = 0};

// The text that an OK with kDesign writes when no file exists; later tests reuse it as a file
// already holding the OK set.
const std::string kAfterOk = Section("port=COM1\r\nbauds=9\r\nparity=0\r\ndatabits=3\r\nstopbits=0\r\n"
                                     "BadgeProx=0\r\nlog=1\r\n");

// In OkReplacesInPlace, keys already present (log, port) are rewritten where they stand. The
// leading comment, autre=x and the [fin] section survive. The missing OK keys are appended at the
// end of [secours], just before [fin]. BadgeCRIC=1 stays because OK never writes it, and log
// becomes 1, the Settings default.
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
    // Both saves are needed for the round trip: OK alone leaves BadgeCRIC out of the file and
    // close alone leaves BadgeProx out.
    SaveSettingsOnOk(settings);
    SaveSettingsOnClose(settings);
    EXPECT_EQ(LoadSettings(), settings);
}

TEST_F(SettingsFileTest, BadgeProxReachesTheFileOnlyThroughOk)
{
    SaveSettingsOnOk(kDesign);
    Settings changed = kDesign;
    changed.badgeProx = true;
    changed.log = false;
    // The close rewrites log to 0 but writes no BadgeProx, so the file keeps BadgeProx=0 from the
    // OK and the load gives false for both.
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
    // Read-only for everyone: both saves refuse with the same message, and the file text stays
    // byte for byte as written.
    fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(RefusalOf([] { SaveSettingsOnOk(kDesign); }), RefusalText());
    EXPECT_EQ(RefusalOf([] { SaveSettingsOnClose(kDesign); }), RefusalText());
    EXPECT_EQ(IniText(), before);
}

TEST_F(SettingsFileTest, ReadOnlyFolderIsRefusedWithoutCreatingTheFile)
{
    fs::create_directories(m_locations.ConfigDir());
    // The owner may list the folder but not add entries to it, so creating secours.ini is refused
    // and no file appears.
    fs::permissions(m_locations.ConfigDir(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(RefusalOf([] { SaveSettingsOnOk(kDesign); }), RefusalText());
    EXPECT_FALSE(IniExists());
}

TEST_F(SettingsFileTest, AFolderThatCannotBeCreatedIsRefusedWithItsReason)
{
    // The user's base folder is a file: the program's folder cannot be made.
    test::TempDir::WriteBytes((m_locations.Home().Path() / "config").string(), "not a folder");
    try {
        SaveSettingsOnOk(kDesign);
        FAIL() << "no refusal";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), RefusalText());
        EXPECT_EQ(e.FileName(), IniPath());
        // The exception also carries the path of secours.ini and the errno of the failed folder
        // creation: ENOTDIR, since one component of the path is a plain file.
        EXPECT_EQ(e.Code(), ENOTDIR);
    }
}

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
    // SIGXFSZ is ignored first, so a write past the limit fails with EFBIG instead of ending the
    // test process; only the soft limit is lowered, and the hard limit stays.
    explicit FileSizeLimit(rlim_t bytes) : m_previousHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts the previous size limit back first, then the previous signal handler.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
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
        // The limit is the exact length of the text up to parity, so the first three keys fit and
        // the databits write fails. The inner block lifts the limit again before the checks read
        // the file.
        FileSizeLimit limit(upToParity.size());
        message = RefusalOf([] { SaveSettingsOnOk(kDesign); });
    }
    EXPECT_EQ(message, RefusalText());
    // Nothing is rolled back: the file keeps every key written before the failed write.
    EXPECT_EQ(IniText(), upToParity);
}

// ---------------------------------------------------------------------------
// What the load tells the operator

TEST_F(SettingsFileTest, AValueOutOfRangeIsReportedOnceWithItsKeyAndTheDefaultUsed)
{
    // Two of the four values are refused: bauds=19200 and stopbits=7 lie past their ordinal lists.
    // The port ttyS0 and parity=1 are kept. Each remark names the key with its value and the
    // default used, in file order.
    WriteIni(Section("port=ttyS0\r\nbauds=19200\r\nparity=1\r\nstopbits=7\r\n"));
    const SettingsLoad load = LoadSettingsWithRemarks();
    EXPECT_EQ(load.settings, (Settings{.port = "ttyS0", .parity = 1}));
    ASSERT_EQ(load.remarks.size(), 2u);
    EXPECT_NE(load.remarks[0].find("bauds=19200"), std::string::npos) << load.remarks[0];
    EXPECT_NE(load.remarks[0].find("la valeur par d\xE9"
                                   "faut 0 est utilis\xE9"
                                   "e"),
              std::string::npos)
        << load.remarks[0];
    EXPECT_NE(load.remarks[1].find("stopbits=7"), std::string::npos) << load.remarks[1];
    // The file was read, so readError stays 0 and the close is free to rewrite it.
    EXPECT_EQ(load.readError, 0);
    EXPECT_FALSE(load.KeepFileAtClose());
}

TEST_F(SettingsFileTest, AGoodOrMissingFileGivesNoRemark)
{
    EXPECT_TRUE(LoadSettingsWithRemarks().remarks.empty());
    WriteIni(kAfterOk);
    EXPECT_TRUE(LoadSettingsWithRemarks().remarks.empty());
}

// A file that is there but cannot be read: the defaults, one remark naming
// it, and the close must leave it alone.
struct UnreadableCase {
    const char* name;
    std::function<void(const std::string& path)> make;
};

class SettingsUnreadable : public SettingsFileTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(SettingsUnreadable, GivesTheDefaultsAndAReasonAndKeepsTheFile)
{
    fs::create_directories(m_locations.ConfigDir());
    GetParam().make(IniPath());
    // A named pipe without a writer must not hold the load.
    const SettingsLoad load = LoadSettingsWithRemarks();
    // A missing file gives Settings::Design(), but a file that exists and cannot be read gives
    // Settings{}, with a nonzero readError; the close must not overwrite that file.
    EXPECT_EQ(load.settings, Settings{});
    EXPECT_NE(load.readError, 0);
    EXPECT_TRUE(load.KeepFileAtClose());
    ASSERT_EQ(load.remarks.size(), 1u);
    EXPECT_NE(load.remarks[0].find(IniPath()), std::string::npos) << load.remarks[0];
    EXPECT_NE(load.remarks[0].find("ne peut pas \xEAtre lu"), std::string::npos) << load.remarks[0];
}

// The three unreadable paths are a folder, a named pipe with no writer and a symbolic link to
// /dev/zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsUnreadable,
    ::testing::Values(UnreadableCase{"Folder", [](const std::string& path) { fs::create_directory(path); }},
                      UnreadableCase{"NamedPipe",
                                     [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
                      UnreadableCase{"Device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }}),
    [](const ::testing::TestParamInfo<UnreadableCase>& tc) { return std::string(tc.param.name); });

TEST_F(SettingsFileTest, AFileWithoutReadPermissionIsReportedAsSuch)
{
    WriteIni(kAfterOk);
    fs::permissions(IniPath(), fs::perms::none);
    // Runs without privileges because a privileged process could read the file despite its empty
    // permissions; EACCES must then reach both readError and the remark.
    test::RunUnprivileged({m_locations.Home().Path(), m_locations.Program().Path()}, [&] {
        const SettingsLoad load = LoadSettingsWithRemarks();
        EXPECT_EQ(load.readError, EACCES);
        EXPECT_TRUE(load.KeepFileAtClose());
        ASSERT_EQ(load.remarks.size(), 1u);
        EXPECT_NE(load.remarks[0].find("Vous n'avez pas le droit de lire"), std::string::npos) << load.remarks[0];
        EXPECT_NE(load.remarks[0].find(IniPath()), std::string::npos) << load.remarks[0];
    });
}

TEST_F(SettingsFileTest, AByteOrderMarkBeforeTheSectionIsAcceptedAndKept)
{
    // The byte order mark ahead of the header does not stop the section being found, and the OK
    // save keeps it at the front of the rewritten text.
    WriteIni("\xEF\xBB\xBF" + Section("port=ttyUSB3\r\nbauds=9\r\n"));
    EXPECT_EQ(LoadSettings(), (Settings{.port = "ttyUSB3", .bauds = 9}));
    SaveSettingsOnOk(kDesign);
    EXPECT_EQ(IniText(), "\xEF\xBB\xBF" + kAfterOk);
}

// ---------------------------------------------------------------------------
// The administrator's file and portable mode

TEST_F(SettingsFileTest, TheAdministratorsFileIsReadUntilTheUserSavesAndStartsTheUsersCopy)
{
    const std::string administrator = m_locations.ProgramFile("secours.ini");
    const std::string text = Section("port=ttyUSB1\r\nBadgeProx=1\r\nBadgeCRIC=1\r\n");
    test::TempDir::WriteBytes(administrator, text);
    // Making the program folder read-only rules out portable mode, so the save has to go to the
    // user's file.
    fs::permissions(m_locations.Program().Path(), fs::perms::owner_read | fs::perms::owner_exec);
    test::RunUnprivileged({m_locations.Home().Path(), m_locations.Program().Path()}, [&] {
        EXPECT_EQ(LoadSettings(), (Settings{.port = "ttyUSB1", .badgeProx = true, .badgeCric = true}));
        // The close writes no BadgeProx: the administrator's value carries over.
        SaveSettingsOnClose(LoadSettings());
        EXPECT_EQ(LoadSettings(), (Settings{.port = "ttyUSB1", .badgeProx = true, .badgeCric = true}));
        // The close leaves the administrator's file unchanged and creates the user's own
        // secours.ini.
        EXPECT_EQ(test::TempDir::ReadBytes(administrator), text);
        EXPECT_TRUE(IniExists());
    });
}

TEST(SettingsPortable, SecoursIniBesideAWritableProgramKeepsEverythingThere)
{
    // Built portable: secours.ini sits beside a writable program folder. The save and
    // SettingsFilePath both use that copy, and the user's config folder is never created.
    test::FileLocations locations(/*portable=*/true);
    SaveSettingsOnOk(Settings{.port = "ttyS0"});
    EXPECT_EQ(SettingsFilePath(), locations.ProgramFile("secours.ini"));
    EXPECT_EQ(LoadSettings().port, "ttyS0");
    EXPECT_FALSE(fs::exists(locations.ConfigDir()));
}

// ---------------------------------------------------------------------------
// The user's folder

TEST_F(SettingsFileTest, TheFirstSaveMakesTheUsersFolderForTheUserOnly)
{
    EXPECT_FALSE(fs::exists(m_locations.ConfigDir()));
    SaveSettingsOnOk(kDesign);
    // The first save creates the user's folder with owner read, write and execute only, with no
    // group or other bits set.
    EXPECT_EQ(fs::status(m_locations.ConfigDir()).permissions() & fs::perms::mask, fs::perms::owner_all);
    EXPECT_EQ(IniText(), kAfterOk);
}

} // namespace
} // namespace brindor
