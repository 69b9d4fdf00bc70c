/*
 * Tests where the program keeps its settings and state files. LocationRules builds a fresh program
 * folder and home folder for each row, then points the program path, HOME and the XDG variables at
 * them, and checks every location function against the rule. Portable mode, with both folders
 * being the program folder, applies only when that folder is writable and already holds
 * secours.ini. Otherwise an absolute, non-empty XDG variable is used, or else HOME/.config and
 * HOME/.local/state, each with a brindor subfolder. InstalledFiles checks the search order for the
 * help page and the skin across bin, share/brindor and the user's folder.
 */
#include "base/Locations.h"

#include "base/Helpers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace brindor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// How a row sets the XDG variables: to absolute folders under home, left out, or to a relative
// config path and an empty state path.
enum class Xdg { Set, Unset, Relative };

struct LocationCase {
    const char* name;
    bool programWritable;
    bool iniBeside;
    Xdg xdg;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const LocationCase& c, std::ostream* out)
{
    *out << c.name;
}

// A program folder and a home folder, real and fresh; HOME and the XDG
// variables as each case wants them.
class LocationRules : public testing::TestWithParam<LocationCase> {
protected:
    // The initializers read home.Path(), which works because program and home are declared before
    // the guards and so are built first; the guards are also destroyed first, restoring the
    // variables before the folders go.
    LocationRules()
        : m_homeVariable("HOME", home.Path().string()), m_config("XDG_CONFIG_HOME", ConfigVariable()),
          m_state("XDG_STATE_HOME", StateVariable())
    {
        // Only the folder is made; the file brindor itself is never created.
        SetProgramFilePathForTesting(program.File("brindor"));
    }
    ~LocationRules() override { SetProgramFilePathForTesting(""); }

    std::optional<std::string> ConfigVariable() const
    {
        switch (GetParam().xdg) {
        case Xdg::Set:
            return (home.Path() / "xdg-config").string();
        case Xdg::Relative:
            return std::string("relative/config"); // not absolute: ignored
        case Xdg::Unset:
            break;
        }
        return std::nullopt;
    }
    std::optional<std::string> StateVariable() const
    {
        switch (GetParam().xdg) {
        case Xdg::Set:
            return (home.Path() / "xdg-state").string();
        case Xdg::Relative:
            return std::string(""); // empty: ignored
        case Xdg::Unset:
            break;
        }
        return std::nullopt;
    }

    // What the rule gives for this case, with its trailing separator.
    std::string ExpectedConfig() const
    {
        if (Portable())
            return program.Path().string() + "/";
        // Only the Set rows use the XDG folders; the Unset and Relative rows both fall back to the
        // home defaults.
        const fs::path base = GetParam().xdg == Xdg::Set ? home.Path() / "xdg-config" : home.Path() / ".config";
        return (base / "brindor").string() + "/";
    }
    std::string ExpectedState() const
    {
        if (Portable())
            return program.Path().string() + "/";
        const fs::path base = GetParam().xdg == Xdg::Set ? home.Path() / "xdg-state" : home.Path() / ".local/state";
        return (base / "brindor").string() + "/";
    }
    // Portable needs both a writable program folder and secours.ini already beside the program.
    bool Portable() const { return GetParam().programWritable && GetParam().iniBeside; }

    TempDir program;
    TempDir home;

private:
    test::EnvGuard m_homeVariable;
    test::EnvGuard m_config;
    test::EnvGuard m_state;
};

TEST_P(LocationRules, EveryFileGoesWhereTheRuleSays)
{
    const LocationCase& c = GetParam();
    const std::string beside = program.File("secours.ini");
    if (c.iniBeside)
        TempDir::WriteBytes(beside, "[secours]\r\nport=ttyS0\r\n");
    // All write bits are taken from the program folder, which alone rules out portable mode even
    // with the ini there.
    if (!c.programWritable)
        fs::permissions(program.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    // As an ordinary user: root may write into any folder.
    test::RunUnprivileged({program.Path(), home.Path()}, [&] {
        EXPECT_EQ(PortableMode(), Portable());
        EXPECT_EQ(ConfigDirectory(), ExpectedConfig());
        EXPECT_EQ(StateDirectory(), ExpectedState());
        EXPECT_EQ(UserConfigFile("clavier.dll"), ExpectedConfig() + "clavier.dll");
        EXPECT_EQ(DebugLogPath(), ExpectedState() + "brindor.log.txt");
        EXPECT_EQ(RawCopyPath(), ExpectedState() + "secours.log");
        // The administrator's secours.ini is read while the user has none.
        EXPECT_EQ(ConfigFileToRead("secours.ini"), c.iniBeside ? beside : ExpectedConfig() + "secours.ini");
        // Outside portable mode, the file beside the program is named whether or not it exists.
        EXPECT_EQ(AdministratorFile("secours.ini"), Portable() ? "" : beside);

        // Nothing is made until something is written.
        EXPECT_FALSE(fs::exists(ExpectedConfig() + "secours.ini") && !Portable());
        std::string path;
        // Returns 0 here and gives the path of the user's copy, creating its folder on the way.
        EXPECT_EQ(PrepareUserConfigFile("secours.ini", true, path), 0);
        EXPECT_EQ(path, ExpectedConfig() + "secours.ini");
        EXPECT_TRUE(fs::is_directory(ExpectedConfig()));
        if (!Portable()) {
            // A folder made for the user is closed to group and others, with mode 0700.
            EXPECT_EQ(fs::status(ExpectedConfig()).permissions() & fs::perms::mask, fs::perms::owner_all);
            // The user's copy starts from the administrator's.
            EXPECT_EQ(fs::exists(path), c.iniBeside);
            if (c.iniBeside) {
                EXPECT_EQ(TempDir::ReadBytes(path), TempDir::ReadBytes(beside));
            }
        }
        // Likewise returns 0 and leaves the state folder existing.
        EXPECT_EQ(PrepareStateDirectory(), 0);
        EXPECT_TRUE(fs::is_directory(ExpectedState()));
    });
}

// Nine rows: all eight mixes of writable folder, ini present and XDG set or unset, plus one row
// with unusable XDG values; each test is named after its name field.
INSTANTIATE_TEST_SUITE_P(Table, LocationRules,
                         testing::Values(LocationCase{"WritableWithIniIsPortable", true, true, Xdg::Set},
                                         LocationCase{"WritableWithIniIsPortableWithoutXdg", true, true, Xdg::Unset},
                                         LocationCase{"WritableWithoutIniUsesXdg", true, false, Xdg::Set},
                                         LocationCase{"WritableWithoutIniUsesHome", true, false, Xdg::Unset},
                                         LocationCase{"ReadOnlyWithIniUsesXdg", false, true, Xdg::Set},
                                         LocationCase{"ReadOnlyWithIniUsesHome", false, true, Xdg::Unset},
                                         LocationCase{"ReadOnlyWithoutIniUsesXdg", false, false, Xdg::Set},
                                         LocationCase{"ReadOnlyWithoutIniUsesHome", false, false, Xdg::Unset},
                                         LocationCase{"RelativeOrEmptyXdgIsIgnored", false, false, Xdg::Relative}),
                         [](const testing::TestParamInfo<LocationCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// The files that come with the program

class InstalledFiles : public testing::Test {
protected:
    // The program sits in prefix/bin, so prefix/share/brindor is the installed-files folder the
    // lookups below find.
    InstalledFiles() { SetProgramFilePathForTesting(Bin() + "/brindor"); }
    ~InstalledFiles() override { SetProgramFilePathForTesting(""); }

    std::string Bin() const { return prefix.File("bin"); }
    std::string Share() const { return prefix.File("share/brindor"); }

    TempDir prefix;
    // The user's folders are kept inside prefix. With no secours.ini in bin the rules are not
    // portable, so ConfigDirectory lands under home/config.
    test::EnvGuard config{"XDG_CONFIG_HOME", (prefix.Path() / "home/config").string()};
    test::EnvGuard state{"XDG_STATE_HOME", (prefix.Path() / "home/state").string()};
};

TEST_F(InstalledFiles, TheHelpPageIsBesideTheProgramElseInShareElseNamedBesideTheProgram)
{
    fs::create_directories(Bin());
    fs::create_directories(Share());
    EXPECT_EQ(HelpPagePath(), Bin() + "/Brindor.html") << "neither: the viewer names the page it looked for";
    TempDir::WriteBytes(Share() + "/Brindor.html", "<html></html>");
    // Compared after weakly_canonical because the returned spelling of the share path need not
    // match Share() character for character.
    EXPECT_EQ(fs::weakly_canonical(HelpPagePath()), fs::path(Share() + "/Brindor.html"));
    TempDir::WriteBytes(Bin() + "/Brindor.html", "<html></html>");
    EXPECT_EQ(HelpPagePath(), Bin() + "/Brindor.html");
}

TEST_F(InstalledFiles, TheUsersSkinComesFirstThenTheOneBesideTheProgramThenTheInstalledOne)
{
    fs::create_directories(Bin());
    fs::create_directories(Share());
    // With no skin anywhere, an empty name is returned rather than a guess.
    EXPECT_EQ(FindSkinFile(), "");
    TempDir::WriteBytes(Share() + "/VelmoraCSv2.skn", "QWidget {}");
    EXPECT_EQ(fs::weakly_canonical(FindSkinFile()), fs::path(Share() + "/VelmoraCSv2.skn"));
    TempDir::WriteBytes(Bin() + "/VelmoraCSv2.skn", "QWidget {}");
    EXPECT_EQ(FindSkinFile(), Bin() + "/VelmoraCSv2.skn");
    // The user's own skin in the configuration folder, once there, wins over both installed ones.
    fs::create_directories(ConfigDirectory());
    TempDir::WriteBytes(ConfigDirectory() + "VelmoraCSv2.skn", "QWidget {}");
    EXPECT_EQ(FindSkinFile(), ConfigDirectory() + "VelmoraCSv2.skn");
    EXPECT_EQ(SkinFilePath(), FindSkinFile());
}

} // namespace
} // namespace brindor
