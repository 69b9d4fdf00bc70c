/*
 * Drives the help window through ShowHelpFile and the FHelpBroswer accessor, which returns the one
 * shared window, or null once that window is deleted. The fixture points the program path at a
 * temporary folder that holds two linked pages, and it records message boxes. Its destructor
 * deletes any window, so every test begins without one. Tests reach the controls by object name:
 * the page viewer, the back button and the label. The TFrameHelp button comes last: with an empty
 * file name it opens nothing, and with a name it shows that page.
 */
#include "base/Helpers.h"
#include "help/TFHelpBroswer.h"
#include "help/TFrameHelp.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace brindor {
namespace {

// Exact bytes the back button's message box must carry. The literal is split because a hex escape
// takes in every following hex digit, so in one piece the escape before c and the one before d
// would swallow those letters.
const char* const kNoEarlierPage = "Il n'y a pas d'\xE9l\xE9ment pr\xE9"
                                   "c\xE8"
                                   "dent";

// The program's folder holds the help page and a second page it links to;
// message boxes are recorded. Each test ends with no help window.
class HelpTest : public ::testing::Test {
protected:
    HelpTest()
    {
        // Creates or reuses the application object, which must exist before any widget.
        test::QtApp();
        // Makes the temporary folder the program's folder, so bare page names and AppFilePath
        // resolve there.
        SetProgramFilePathForTesting(m_dir.File("brindor"));
        test::TempDir::WriteBytes(HelpPage(), "<html><head><meta charset=\"utf-8\"></head><body>"
                                              "<h1>Aide Brindor</h1><a href=\"suite.html\">suite</a></body></html>");
        test::TempDir::WriteBytes(SecondPage(), "<html><body><h1>Suite de l'aide</h1></body></html>");
    }
    ~HelpTest() override
    {
        // Deleting the shared window makes FHelpBroswer return null again; without it the next
        // test would find this test's window.
        delete FHelpBroswer();
        // Clears the test path so later tests see no temporary program folder.
        SetProgramFilePathForTesting("");
    }

    std::string HelpPage() const { return m_dir.File("Brindor.html"); }
    std::string SecondPage() const { return m_dir.File("suite.html"); }

    static QTextBrowser* Browser() { return FHelpBroswer()->findChild<QTextBrowser*>(QStringLiteral("WebBrowser1")); }
    static QUrl Shown() { return Browser()->source(); }
    static QString ShownText() { return Browser()->toPlainText(); }
    static QUrl UrlOf(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }
    // The back button is the child named ButtonForward; its caption is checked in the first test.
    static void ClickBack() { FHelpBroswer()->findChild<QPushButton*>(QStringLiteral("ButtonForward"))->click(); }

    test::TempDir m_dir;
    test::RecordingDialogs m_dialogs;
};

TEST_F(HelpTest, FirstShowCreatesTheWindowWithItsControls)
{
    ASSERT_EQ(FHelpBroswer(), nullptr);
    ShowHelpFile(HelpPage());
    TFHelpBroswer* window = FHelpBroswer();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Aide VelmoraCSv2"));
    EXPECT_EQ(window->size(), QSize(749, 538));
    EXPECT_EQ(window->findChild<QFrame*>(QStringLiteral("Panel1"))->height(), 27);
    auto* back = window->findChild<QPushButton*>(QStringLiteral("ButtonForward"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), QStringLiteral("Précédent"));
    EXPECT_EQ(back->size(), QSize(97, 27));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("Label1"))->text(),
              QStringLiteral("Imprimer : Clique droit + Imprimer"));
    EXPECT_EQ(Shown(), UrlOf(HelpPage()));
    EXPECT_TRUE(ShownText().contains(QStringLiteral("Aide Brindor")));
    EXPECT_TRUE(m_dialogs.messages.empty());
}

TEST_F(HelpTest, ShowingAgainReusesTheOneWindowEvenAfterItWasClosed)
{
    ShowHelpFile(HelpPage());
    TFHelpBroswer* first = FHelpBroswer();
    ShowHelpFile(HelpPage());
    EXPECT_EQ(FHelpBroswer(), first);

    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(FHelpBroswer(), first) << "closing only hides the window";
    ShowHelpFile(HelpPage());
    EXPECT_EQ(FHelpBroswer(), first);
    EXPECT_TRUE(first->isVisible());
    // The window is listed once among the top-level widgets, so no second window was made.
    EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
}

TEST_F(HelpTest, FreeingTheWindowClearsTheReferenceAndTheNextShowStartsAfresh)
{
    ShowHelpFile(HelpPage());
    delete FHelpBroswer();
    EXPECT_EQ(FHelpBroswer(), nullptr);
    ShowHelpFile(HelpPage());
    ASSERT_NE(FHelpBroswer(), nullptr);
    EXPECT_EQ(Shown(), UrlOf(HelpPage()));
}

TEST_F(HelpTest, BackOnAFreshWindowShowsTheMessage)
{
    ShowHelpFile(HelpPage());
    ClickBack();
    EXPECT_EQ(m_dialogs.messages, std::vector<std::string>{kNoEarlierPage});
    // The box belongs to the help window, not to the main window behind it.
    EXPECT_EQ(m_dialogs.messageOwners,
              std::vector<std::uintptr_t>{reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(FHelpBroswer()))});
    // Once the box is gone, the owner scope set for it is back to none.
    EXPECT_EQ(DialogOwnerScope::Current(), 0u);
    EXPECT_EQ(Shown(), UrlOf(HelpPage()));
}

TEST_F(HelpTest, BackReturnsToTheEarlierPageAndTheHistorySurvivesClosing)
{
    ShowHelpFile(HelpPage());
    Browser()->setSource(UrlOf(SecondPage())); // as if the link were followed
    FHelpBroswer()->close();
    // Showing the second page after closing keeps the history, so one back step reaches the first
    // page and a second finds nothing earlier.
    ShowHelpFile(SecondPage());
    ClickBack();
    EXPECT_EQ(Shown(), UrlOf(HelpPage()));
    EXPECT_TRUE(m_dialogs.messages.empty());
    ClickBack();
    EXPECT_EQ(m_dialogs.messages, std::vector<std::string>{kNoEarlierPage});
}

TEST_F(HelpTest, AMissingPageShowsTheViewersNotFoundPageAndNoMessage)
{
    const std::string missing = m_dir.File("absent.html");
    ShowHelpFile(missing);
    ASSERT_NE(FHelpBroswer(), nullptr);
    EXPECT_TRUE(FHelpBroswer()->isVisible());
    // The viewer renders its own not-found page naming the missing path, instead of raising a
    // message box.
    EXPECT_TRUE(ShownText().contains(QStringLiteral("Page introuvable")));
    EXPECT_TRUE(ShownText().contains(QString::fromStdString(missing)));
    EXPECT_TRUE(m_dialogs.messages.empty());
}

TEST_F(HelpTest, ABareNameIsLookedForBesideTheProgram)
{
    test::TempDir elsewhere;
    // The current directory is elsewhere, so only the program's folder can supply the page.
    test::CurrentDirGuard cwd(elsewhere.Path());
    ShowHelpFile("Brindor.html");
    EXPECT_EQ(Shown(), UrlOf(HelpPage()));
}

TEST_F(HelpTest, TheContextMenuOffersPrinting)
{
    ShowHelpFile(HelpPage());
    auto* view = qobject_cast<THelpView*>(Browser());
    ASSERT_NE(view, nullptr);
    // The menu belongs to the test and is freed when the test ends.
    const std::unique_ptr<QMenu> menu(view->CreateContextMenu(QPoint(5, 5)));
    auto* print = menu->findChild<QAction*>(QStringLiteral("Imprimer"));
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->text(), QStringLiteral("Imprimer"));
}

TEST_F(HelpTest, AnOpenHelpWindowDoesNotKeepTheProgramRunningOnceTheMainWindowCloses)
{
    QWidget mainWindow;
    mainWindow.show();
    ShowHelpFile(HelpPage());
    ASSERT_TRUE(FHelpBroswer()->isVisible());

    // The close is queued so that it runs inside the event loop started below.
    QTimer::singleShot(0, &mainWindow, &QWidget::close);
    // Generous bound: only reached when the loop keeps running for the help window.
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    // Exit code 1 marks a loop still running after ten seconds; a normal end returns 0.
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stillRunning.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "the event loop must end with the main window";
    EXPECT_EQ(FHelpBroswer(), nullptr) << "the help window ends with the program";
}

// ---------------------------------------------------------------------------
// The help button

TEST_F(HelpTest, TheHelpButtonShowsItsFileAndDoesNothingWithoutOne)
{
    TFrameHelp frame;
    EXPECT_EQ(frame.size(), QSize(27, 27));
    auto* button = frame.findChild<QPushButton*>(QStringLiteral("ButtonHelp"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("?"));

    button->click();
    EXPECT_EQ(FHelpBroswer(), nullptr) << "an empty fileName does nothing";

    // AppFilePath builds the page's path in the program folder set by the fixture.
    frame.setFileName(AppFilePath("Brindor.html"));
    button->click();
    ASSERT_NE(FHelpBroswer(), nullptr);
    EXPECT_EQ(Shown(), UrlOf(HelpPage()));
    EXPECT_TRUE(m_dialogs.messages.empty());
    EXPECT_TRUE(m_dialogs.errors.empty());
}

} // namespace
} // namespace brindor
