/*
 * Tests the style-sheet skin on real Qt widgets: a window holding a label and two buttons, with
 * the program path set to a temporary folder where skin files are written. Most tests go through
 * TSkin wrapping a StyleSheetSkin, then read each widget's resolved text colour after polishing.
 * That colour shows which style-sheet rule reached it. Other tests call StyleSheetSkin directly
 * for its result codes. The rejected-skin cases load a good skin first and then a bad one,
 * checking that the bad one raises an Exception with a precise message and leaves the earlier
 * sheet in force.
 */
#include "app/StyleSheetSkin.h"
#include "base/Helpers.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

namespace brindor {
namespace {

namespace fs = std::filesystem;

// A stand-in for the main window: a label and two buttons.
class SkinTest : public ::testing::Test {
protected:
    SkinTest()
    {
        // A QApplication must exist before any QWidget is built, so it is obtained first.
        test::QtApp();
        m_window = std::make_unique<QWidget>();
        // The label and buttons are children of m_window, which deletes them; these raw pointers
        // only give access and must not be deleted by the test.
        m_label = new QLabel(QStringLiteral("Lecteurs"), m_window.get());
        m_button = new QPushButton(QStringLiteral("OK"), m_window.get());
        m_other = new QPushButton(QStringLiteral("Configuration"), m_window.get());
        // SkinFilePath and AppFilePath resolve against this path, so a skin written by WriteSkin
        // is the one the program would look for.
        SetProgramFilePathForTesting(m_dir.File("brindor"));
    }
    ~SkinTest() override { SetProgramFilePathForTesting(""); }

    std::string WriteSkin(const std::string& text) const
    {
        // The file name is the one SkinFilePath expects in the program folder, as the valid-skin
        // test checks.
        const std::string path = m_dir.File("VelmoraCSv2.skn");
        test::TempDir::WriteBytes(path, text);
        return path;
    }

    static QColor TextColour(QWidget* widget)
    {
        // Polishing applies the current style sheet to the widget's palette; without it, the
        // palette can still hold the colour from before the skin was applied.
        widget->ensurePolished();
        return widget->palette().color(widget->foregroundRole());
    }

    test::TempDir m_dir;
    std::unique_ptr<QWidget> m_window;
    QLabel* m_label = nullptr;
    QPushButton* m_button = nullptr;
    QPushButton* m_other = nullptr;
};

TEST_F(SkinTest, WithoutASkinFileTheWindowKeepsItsLookAndNothingFails)
{
    // The test requires SkinFilePath to report no skin while the folder holds none, before
    // checking that every call, kNoWindow included, goes through without an exception.
    ASSERT_EQ(SkinFilePath(), "");
    const QColor plain = TextColour(m_button);
    TSkin skin(std::make_unique<StyleSheetSkin>());
    EXPECT_NO_THROW(skin.ApplySkin(HandleOf(m_window.get()), "FormEnfant"));
    EXPECT_NO_THROW(skin.ApplySkinToControl(HandleOf(m_button)));
    EXPECT_NO_THROW(skin.ApplySkinToControl(kNoWindow));
    EXPECT_TRUE(m_window->styleSheet().isEmpty());
    EXPECT_EQ(TextColour(m_button), plain);
}

// m_other matches only the plain QPushButton rule and gets 1,2,3. m_button was passed to
// ApplySkinToControl, so the more specific skinControl rule also matches it and wins with 4,5,6.
// The label gets 7,8,9 through the skinForm value given to ApplySkin for its parent window.
TEST_F(SkinTest, ValidSkinRestylesTheWindowItsFormAndItsSkinnedControls)
{
    WriteSkin("QPushButton { color: rgb(1, 2, 3); }\n"
              "QPushButton[skinControl=\"true\"] { color: rgb(4, 5, 6); }\n"
              "[skinForm=\"FormEnfant\"] QLabel { color: rgb(7, 8, 9); }\n");
    ASSERT_EQ(SkinFilePath(), AppFilePath("VelmoraCSv2.skn"));
    TSkin skin(std::make_unique<StyleSheetSkin>());
    skin.LoadSkinFile(SkinFilePath());
    skin.ApplySkin(HandleOf(m_window.get()), "FormEnfant");
    skin.ApplySkinToControl(HandleOf(m_button));

    EXPECT_EQ(TextColour(m_other), QColor(1, 2, 3));
    EXPECT_EQ(TextColour(m_button), QColor(4, 5, 6));
    EXPECT_EQ(TextColour(m_label), QColor(7, 8, 9));
}

// StyleSheetSkin is used without TSkin here, so the failures come back as SkinResult values
// instead of being raised as exceptions.
TEST_F(SkinTest, ANullWindowIsRefusedOnceASkinIsLoaded)
{
    StyleSheetSkin skin;
    ASSERT_EQ(skin.LoadSkinFile(WriteSkin("QWidget { color: red; }")), SkinResult::Ok);
    EXPECT_EQ(skin.ApplySkin(kNoWindow, "FormEnfant"), SkinResult::NoWindow);
    EXPECT_EQ(skin.ApplySkinToControl(kNoWindow), SkinResult::NoWindow);
}

TEST_F(SkinTest, TheSampleSkinShippedWithTheSourcesLoads)
{
    // BRINDOR_SOURCE_DIR comes from the build, so this reads the sample skin from the source tree,
    // not from a copy in the test folder.
    const fs::path sample = fs::path(BRINDOR_SOURCE_DIR) / "src/help/skins/VelmoraCSv2.skn";
    StyleSheetSkin skin;
    EXPECT_EQ(skin.LoadSkinFile(sample.string()), SkinResult::Ok);
    EXPECT_TRUE(skin.StyleSheet().contains(QStringLiteral("skinForm=\"FormEnfant\"")));
}

// ---------------------------------------------------------------------------
// Rejected skins: each fails, raises through TSkin, and leaves both the
// skin loaded before and the window as they were.

struct RejectedCase {
    const char* name;
    // Builds the bad file, or the lack of one, inside the folder it is given and returns the path
    // that will be loaded.
    std::function<std::string(const test::TempDir&)> makeSkinFile; // returns its path
    // The result expected when StyleSheetSkin loads the file directly; reason is the text expected
    // after the path in the message TSkin raises.
    SkinResult result;
    const char* reason;
};

void PrintTo(const RejectedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RejectedSkin : public SkinTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedSkin, FailsAndKeepsThePreviousSkin)
{
    const RejectedCase& c = GetParam();
    test::TempDir other;
    const std::string good = other.File("good.skn");
    test::TempDir::WriteBytes(good, "QPushButton { color: rgb(1, 2, 3); }");
    const std::string bad = c.makeSkinFile(other);

    // A raw pointer is kept after TSkin takes ownership, so that the test can call the
    // implementation directly. TSkin deletes it, and this pointer is never used after skin is
    // destroyed.
    auto* impl = new StyleSheetSkin;
    TSkin skin{std::unique_ptr<ISkin>(impl)};
    skin.LoadSkinFile(good);
    // The direct call and the TSkin call below both try the bad file. Two failed loads in a row
    // must still leave the good sheet in place.
    EXPECT_EQ(impl->LoadSkinFile(bad), c.result);
    try {
        skin.LoadSkinFile(bad);
        // Reached only when the TSkin call returned without raising an exception.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Impossible de charger l'habillage " + bad + c.reason);
    }
    skin.ApplySkin(HandleOf(m_window.get()), "FormEnfant");
    // The colour from good.skn still applies after both failed loads, so no rejected file replaced
    // the loaded sheet.
    EXPECT_EQ(TextColour(m_button), QColor(1, 2, 3));
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedSkin,
                         ::testing::Values(RejectedCase{"Missing",
                                                        [](const test::TempDir& d) { return d.File("absent.skn"); },
                                                        SkinResult::FileUnreadable, " : fichier illisible"},
                                           RejectedCase{"Folder",
                                                        [](const test::TempDir& d) {
                                                            // A folder exists under the .skn name but cannot be
                                                            // read as a file, which counts as unreadable, not as
                                                            // missing.
                                                            fs::create_directory(d.File("dir.skn"));
                                                            return d.File("dir.skn");
                                                        },
                                                        SkinResult::FileUnreadable, " : fichier illisible"},
                                           RejectedCase{"Empty",
                                                        [](const test::TempDir& d) {
                                                            // A file of zero bytes is rejected as empty.
                                                            test::TempDir::WriteBytes(d.File("empty.skn"), "");
                                                            return d.File("empty.skn");
                                                        },
                                                        SkinResult::EmptySkin, " : fichier vide"},
                                           RejectedCase{"BlanksOnly",
                                                        [](const test::TempDir& d) {
                                                            // Spaces, tabs and CRLFs alone are rejected as empty
                                                            // too, just like a zero-byte file.
                                                            test::TempDir::WriteBytes(d.File("blank.skn"),
                                                                                      " \r\n\t\r\n");
                                                            return d.File("blank.skn");
                                                        },
                                                        SkinResult::EmptySkin, " : fichier vide"}),
                         [](const ::testing::TestParamInfo<RejectedCase>& tc) { return std::string(tc.param.name); });

} // namespace
} // namespace brindor
