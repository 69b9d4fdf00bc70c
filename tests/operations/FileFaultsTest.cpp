// Saves that meet a failing disk at any file call, and saves killed at any
// point: the file a save replaces is always whole (its old content or its
// new one), no temporary file stays behind, the operator is told, and the
// next save works. The settings file, the site-code store, the export and
// the readout's raw copy.

#include "base/Helpers.h"
#include "base/ProfileFile.h"
#include "crypto/SiteCodes.h"
#include "operations/ExportFiles.h"
#include "operations/OperationsFixture.h"
#include "service/SettingsFile.h"
#include "support/FaultyFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <utility>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;

// A file's bytes, or nothing when there is no such file.
using Content = std::optional<std::string>;

Content ContentOf(const fs::path& path)
{
    if (!fs::exists(path))
        return std::nullopt;
    return TempDir::ReadBytes(path.string());
}

std::string Describe(const Content& content)
{
    if (!content)
        return "<no file>";
    return std::to_string(content->size()) + " bytes [" + HexDump(content->substr(0, 24)) + " ...]";
}

// Names of the temporary files a replacement writes beside its target.
std::vector<std::string> TemporaryFiles(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : FilesIn(folder))
        if (name.find(".~") != std::string::npos)
            found.push_back(name);
    return found;
}

// A temporary folder that is also the program's folder (where the settings
// and the site codes live).
// One folder that is at once the program's folder and the user's settings
// and log folders (the XDG homes point at its parent), so every file a save
// makes lands in it, in portable mode or not.
class ProgramFolder {
public:
    ProgramFolder() : m_folder(m_dir.Path() / "brindor")
    {
        fs::create_directories(m_folder);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, m_dir.Path().c_str(), 1);
        }
        SetProgramFilePathForTesting((m_folder / "brindor").string());
    }
    ~ProgramFolder()
    {
        SetProgramFilePathForTesting("");
        for (const auto& [name, old] : m_saved) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const fs::path& Path() const { return m_folder; }
    std::string File(const std::string& name) const { return (m_folder / name).string(); }

private:
    TempDir m_dir;
    fs::path m_folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TCipherManager& SiteCipher()
{
    static THashManager hash;
    static TCipherManager cipher;
    static const bool ready = [] {
        cipher.SetMode(TCipherMode::cmCTS);
        cipher.SetHashManager(&hash);
        cipher.SetPassPhrase(kSiteCodePassPhrase);
        return true;
    }();
    (void)ready;
    return cipher;
}

// Writes `plain` as the enciphered site-code file of the folder.
void LaySiteCodes(const ProgramFolder& folder, const std::string& plain)
{
    const std::string plainPath = folder.File("plain.tmp");
    TempDir::WriteBytes(plainPath, plain);
    SiteCipher().EncipherFile(plainPath, folder.File(kSiteCodeCipherName));
    fs::remove(plainPath);
}

std::string ExportPath(const ProgramFolder& folder)
{
    return folder.File("styl241223.dat");
}

const char kOldSettings[] = "[secours]\r\nport=COM2\r\nbauds=7\r\nparity=0\r\ndatabits=3\r\nstopbits=0\r\n"
                            "BadgeProx=0\r\nlog=1\r\nBadgeCRIC=0\r\n[autre]\r\nport=garde\r\n";

Settings NewSettings()
{
    Settings settings;
    settings.port = "/dev/ttyUSB1";
    settings.bauds = 9;
    settings.parity = 2;
    settings.dataBits = 2;
    settings.stopBits = 2;
    settings.badgeProx = true;
    settings.log = false;
    return settings;
}

// ---------------------------------------------------------------------------
// A failure at every file call of a save
// ---------------------------------------------------------------------------

using Step = std::function<void(const ProgramFolder&)>;

struct SaveCase {
    const char* name;
    const char* target; // the file the save replaces, in the program's folder
    Step lay;           // the files as they are before the save
    Step save;
    // The save as whole steps, each a file replaced at once, when it has
    // several: a failure may leave the file after any of them but the
    // last. Empty: the save is one step.
    std::vector<Step> steps;
    // Whether an exception is the message this save owes the operator.
    std::function<bool(const Exception&, const std::string& target)> told;
};

std::ostream& operator<<(std::ostream& out, const SaveCase& c)
{
    return out << c.name;
}

bool AnyMessage(const Exception& e, const std::string&)
{
    return !e.Message().empty();
}

bool IniMessage(const Exception& e, const std::string& target)
{
    return dynamic_cast<const EIniFileException*>(&e) != nullptr && e.Message() == EIniFileException(target).Message();
}

bool ExportMessage(const Exception& e, const std::string& target)
{
    return e.Message() == EFCreateError(target, ENOSPC).Message() || e.Message() == EWriteError().Message();
}

void WriteSetting(const char* key, const std::string& value)
{
    TProfileFile(SettingsFilePath()).WriteString("secours", key, value);
}

const std::vector<std::string> kExportLines = {kBeginLine, kListingStartLine, "08:15-12/03-12345678",
                                               "09:01-12/03-00123456"};

const SaveCase kSaveCases[] = {
    {"SettingsKey",
     "secours.ini",
     [](const ProgramFolder& f) { TempDir::WriteBytes(f.File("secours.ini"), kOldSettings); },
     [](const ProgramFolder&) { WriteSetting("port", "COM9"); },
     {},
     IniMessage},
    {"SettingsKeyNewFile",
     "secours.ini",
     [](const ProgramFolder&) {},
     [](const ProgramFolder&) { WriteSetting("port", "COM9"); },
     {},
     IniMessage},
    {"SettingsOnOk",
     "secours.ini",
     [](const ProgramFolder& f) { TempDir::WriteBytes(f.File("secours.ini"), kOldSettings); },
     [](const ProgramFolder&) { SaveSettingsOnOk(NewSettings()); },
     // "port", "bauds", "parity", "databits", "stopbits", "BadgeProx", "log".
     {[](const ProgramFolder&) { WriteSetting("port", "/dev/ttyUSB1"); },
      [](const ProgramFolder&) { WriteSetting("bauds", "9"); },
      [](const ProgramFolder&) { WriteSetting("parity", "2"); },
      [](const ProgramFolder&) { WriteSetting("databits", "2"); },
      [](const ProgramFolder&) { WriteSetting("stopbits", "2"); },
      [](const ProgramFolder&) { WriteSetting("BadgeProx", "1"); },
      [](const ProgramFolder&) { WriteSetting("log", "0"); }},
     IniMessage},
    {"SiteCodes",
     kSiteCodeCipherName,
     [](const ProgramFolder& f) { LaySiteCodes(f, "[Sites ID]\r\nSiteID00=1111\r\nSiteID01=2222\r\n"); },
     [](const ProgramFolder&) {
         SaveSiteCodes(SiteCipher(), {"1234", "", "567", "89"});
     },
     {},
     AnyMessage},
    {"SiteCodesFirstFile",
     kSiteCodeCipherName,
     [](const ProgramFolder&) {},
     [](const ProgramFolder&) {
         SaveSiteCodes(SiteCipher(), {"1234", "567"});
     },
     {},
     AnyMessage},
    {"Export",
     "styl241223.dat",
     [](const ProgramFolder& f) { TempDir::WriteBytes(ExportPath(f), "old export\r\n"); },
     [](const ProgramFolder& f) { SaveLinesCrlf(ExportPath(f), kExportLines); },
     {},
     ExportMessage},
    {"ExportNewFile",
     "styl241223.dat",
     [](const ProgramFolder&) {},
     [](const ProgramFolder& f) { SaveLinesCrlf(ExportPath(f), kExportLines); },
     {},
     ExportMessage},
};

class SaveFaultTest : public ::testing::TestWithParam<SaveCase> {
protected:
    // The target after `lay` and after each whole step of the save.
    std::vector<Content> WholeStates()
    {
        const SaveCase& c = GetParam();
        ProgramFolder folder;
        c.lay(folder);
        std::vector<Content> states{ContentOf(folder.File(c.target))};
        if (c.steps.empty()) {
            c.save(folder);
        } else {
            for (const Step& step : c.steps) {
                step(folder);
                states.push_back(ContentOf(folder.File(c.target)));
            }
        }
        m_final = ContentOf(folder.File(c.target));
        if (!c.steps.empty())
            states.pop_back(); // the last step's result means the save succeeded
        return states;
    }

    Content m_final;
};

TEST_P(SaveFaultTest, EveryFailingFileCallLeavesTheFileWholeAndTheNextSaveWorks)
{
    const SaveCase& c = GetParam();
    const std::vector<Content> wholeStates = WholeStates();

    // The calls of a save that goes well.
    std::size_t calls = 0;
    {
        ProgramFolder folder;
        c.lay(folder);
        FaultyFiles counting;
        c.save(folder);
        calls = counting.Calls().size();
        ASSERT_EQ(ContentOf(folder.File(c.target)), m_final) << "the save and its steps disagree";
    }
    ASSERT_GT(calls, 0u);

    for (std::size_t n = 1; n <= calls; ++n) {
        ProgramFolder folder;
        c.lay(folder);
        const std::string target = folder.File(c.target);
        std::string failing;
        {
            FaultyFiles faults(n);
            try {
                c.save(folder);
                ADD_FAILURE() << "the save went through a failing " << faults.FailingCall();
            } catch (const Exception& e) {
                EXPECT_TRUE(c.told(e, target))
                    << faults.FailingCall() << ": the operator was told \"" << e.Message() << "\"";
            }
            failing = faults.FailingCall();
            EXPECT_TRUE(faults.Failed()) << failing;
        }
        const Content after = ContentOf(target);
        EXPECT_NE(std::find(wholeStates.begin(), wholeStates.end(), after), wholeStates.end())
            << failing << " left " << Describe(after);
        EXPECT_EQ(TemporaryFiles(folder.Path()), std::vector<std::string>()) << failing;

        c.save(folder);
        EXPECT_EQ(ContentOf(target), m_final) << "the save after a failing " << failing;
        EXPECT_EQ(TemporaryFiles(folder.Path()), std::vector<std::string>()) << "after " << failing;
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveFaultTest, ::testing::ValuesIn(kSaveCases), CaseName());

// The raw copy is emptied when a readout starts and receives each chunk at
// once: a failing disk stops the readout with the system's message, the
// file keeps the bytes handed over before, and the next readout works.
TEST(RawCopyFaultTest, EveryFailingFileCallStopsTheReadoutAndTheNextOneWorks)
{
    TempDir dir;
    CurrentDirGuard cwd(dir.Path());
    std::string listing = "W\x05";
    for (int i = 0; i < 8; ++i)
        listing += "F08151203" + std::to_string(10000000 + i) + "F";
    listing += "\x03";

    struct Readout {
        ScriptedReaderPort port;
        TReaderSession session{port};
        FakeMainView view;
        TReaderOperations ops{session, view, [] { return std::string(16, '0'); }};
        explicit Readout(const std::string& bytes)
        {
            port.replies[ReaderFrame("W")] = bytes;
            view.rawCopy = true;
        }
    };

    std::size_t calls = 0;
    std::vector<std::string> completeMemo;
    {
        Readout readout(listing);
        FaultyFiles counting;
        readout.ops.ReadMemory();
        calls = counting.Calls().size();
        completeMemo = readout.view.memo;
    }
    ASSERT_GT(calls, 2u);
    ASSERT_EQ(TempDir::ReadBytes(dir.File(kRawCopyFileName)), listing);

    for (std::size_t n = 1; n <= calls; ++n) {
        std::string failing;
        {
            Readout readout(listing);
            FaultyFiles faults(n);
            // The raw copy stops the readout; what arrived stays on the memo.
            const std::string error = readout.ops.ReadMemory().error;
            failing = faults.FailingCall();
            EXPECT_EQ(error, EInOutError::FromCode(ENOSPC).Message()) << failing;
            EXPECT_NE(readout.view.memo.back(), kEndLine) << failing << ": the memo shows a complete readout";
        }
        const std::string raw = TempDir::ReadBytes(dir.File(kRawCopyFileName));
        EXPECT_EQ(listing.compare(0, raw.size(), raw), 0) << failing << ": the raw copy is not a start of the bytes";

        Readout next(listing);
        next.ops.ReadMemory();
        EXPECT_EQ(next.view.memo, completeMemo) << "after " << failing;
        EXPECT_EQ(TempDir::ReadBytes(dir.File(kRawCopyFileName)), listing) << "after " << failing;
    }
}

// ---------------------------------------------------------------------------
// A save killed at any point
// ---------------------------------------------------------------------------

// The seed of the kill points: BRINDOR_TEST_SEED when set, else a fresh one.
std::uint32_t KillSeed()
{
    if (const char* fixed = std::getenv("BRINDOR_TEST_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
    return std::random_device{}();
}

// Content large enough that a save takes many writes.
std::string Lines(char letter, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(1, letter) + std::to_string(i) + "=" + std::string(40, letter) + "\r\n";
    return text;
}

struct KillCase {
    const char* name;
    const char* target;
    std::function<void(const ProgramFolder&)> lay;
    // Saves the first (0) or the second (1) new content.
    std::function<void(const ProgramFolder&, int)> save;
};

std::ostream& operator<<(std::ostream& out, const KillCase& c)
{
    return out << c.name;
}

const KillCase kKillCases[] = {
    {"Settings", "secours.ini",
     [](const ProgramFolder& f) {
         TempDir::WriteBytes(f.File("secours.ini"), "[secours]\r\nport=COM2\r\n[autre]\r\n" + Lines('k', 15000));
     },
     [](const ProgramFolder&, int which) { WriteSetting("port", std::string(500, which == 0 ? 'A' : 'B')); }},
    {"SiteCodeFile", kSiteCodeCipherName,
     [](const ProgramFolder& f) {
         LaySiteCodes(f, "[Sites ID]\r\nSiteID00=1\r\n");
         TempDir::WriteBytes(f.File("codes0.txt"), "[Sites ID]\r\nSiteID00=2\r\n" + Lines('a', 15000));
         TempDir::WriteBytes(f.File("codes1.txt"), "[Sites ID]\r\nSiteID00=3\r\n" + Lines('b', 15000));
     },
     [](const ProgramFolder& f, int which) {
         SiteCipher().EncipherFile(f.File("codes" + std::to_string(which) + ".txt"), f.File(kSiteCodeCipherName));
     }},
    {"Export", "styl241223.dat", [](const ProgramFolder& f) { TempDir::WriteBytes(ExportPath(f), "old\r\n"); },
     [](const ProgramFolder& f, int which) {
         std::vector<std::string> lines(15000, std::string(40, which == 0 ? 'A' : 'B'));
         SaveLinesCrlf(ExportPath(f), lines);
     }},
};

class KilledSaveTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledSaveTest, LeavesTheOldOrTheNewFileNeverAMix)
{
    const KillCase& c = GetParam();
    const std::uint32_t seed = KillSeed();
    SCOPED_TRACE("BRINDOR_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    ProgramFolder folder;
    const std::string target = folder.File(c.target);
    c.lay(folder);
    const Content before = ContentOf(target);
    const auto start = std::chrono::steady_clock::now();
    c.save(folder, 0);
    const auto oneSave = std::chrono::steady_clock::now() - start;
    const Content first = ContentOf(target);
    c.save(folder, 1);
    const Content second = ContentOf(target);
    ASSERT_NE(first, second);
    TempDir::WriteBytes(target, *before);
    const std::vector<Content> whole{before, first, second};

    // Kill points spread over about three saves.
    const auto span =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(oneSave).count() * 3, 1000);
    constexpr int kKills = 12;
    for (int kill = 0; kill < kKills; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            const char go = 'g';
            if (::write(ready[1], &go, 1) != 1)
                ::_exit(2);
            for (int which = 0;; which = 1 - which)
                c.save(folder, which);
        }
        ::close(ready[1]);
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        const auto delay = std::uniform_int_distribution<std::int64_t>(0, span)(random);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own";

        const Content after = ContentOf(target);
        ASSERT_NE(std::find(whole.begin(), whole.end(), after), whole.end())
            << "killed after " << delay << " us: " << Describe(after);
    }

    // Temporary files of killed saves may stay; the next save works all the
    // same.
    c.save(folder, 0);
    EXPECT_EQ(ContentOf(target), first);
}

INSTANTIATE_TEST_SUITE_P(Saves, KilledSaveTest, ::testing::ValuesIn(kKillCases), CaseName());

} // namespace
} // namespace brindor::test
