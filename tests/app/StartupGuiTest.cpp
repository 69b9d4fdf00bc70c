// The window's start-up and close-down steps on real files: settings, site
// codes, skin, help page and the port, with the dialogs recorded.

#include "app/StyleSheetSkin.h"
#include "app/TMainForm.h"
#include "base/Helpers.h"
#include "base/gui/QtText.h"
#include "crypto/SiteCodes.h"
#include "help/TFrameHelp.h"
#include "log/Logger.h"
#include "log/gui/LogWindow.h"
#include "sim/SimulatedReader.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace brindor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class StartupTest : public ::testing::Test {
protected:
    ~StartupTest() override
    {
        form.reset();
        SetProgramFilePathForTesting("");
        SiteCodeTable.fill("");
    }

    std::string Ini() const { return programDir.File("secours.ini"); }

    void Start()
    {
        form = std::make_unique<TMainForm>();
        form->show();
    }

    QApplication& app = test::QtApp();
    TempDir programDir;
    bool programPathSet = (SetProgramFilePathForTesting(programDir.File("brindor")), true);
    test::CurrentDirGuard cwd{programDir.Path()};
    test::RecordingDialogs dialogs;
    std::unique_ptr<TMainForm> form;
};

TEST_F(StartupTest, WithoutAnyFileTheWindowStartsOnMainWithTheDefaults)
{
    Start();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    EXPECT_EQ(form->comsec.Port(), "COM2");
    EXPECT_EQ(form->comsec.BaudRate(), TBaudRate::brCustom);
    EXPECT_EQ(form->comsec.DataBits(), TDataBits::dbFive);
    EXPECT_EQ(form->comsec.Parity().Bits(), TParityBits::prNone);
    EXPECT_EQ(form->comsec.StopBits(), TStopBits::sbOneStopBit);
    EXPECT_TRUE(form->logcb->isChecked());
    EXPECT_FALSE(form->CheckBoxBadgeProx->isChecked());
    EXPECT_FALSE(form->CricBadges());
    EXPECT_EQ(form->ComComboBox1->currentText(), QStringLiteral("Custom"));
    EXPECT_EQ(form->ComComboBox2->currentText(), QStringLiteral("5"));
    EXPECT_EQ(form->ComComboBox4->currentIndex(), -1); // COM2 is not a port here
    EXPECT_EQ(form->FrameHelp1->fileName(), AppFilePath("Brindor.html"));
    EXPECT_FALSE(form->comsec.Connected());
    EXPECT_FALSE(fs::exists(Ini())); // reading never creates the file
}

TEST_F(StartupTest, SettingsAndSiteCodesLoadIntoTheWindow)
{
    TempDir::WriteBytes(Ini(), "[secours]\r\nport=ttyUSB7\r\nbauds=$9\r\nparity=2\r\ndatabits=3\r\nstopbits=2\r\n"
                               "log=2\r\nBadgeProx=2\r\nBadgeCRIC=1\r\n");
    TempDir::WriteBytes(programDir.File("codes.txt"), "[Sites ID]\r\nSiteID00=12\r\nSiteID03=7\r\n");
    Start();
    EXPECT_EQ(form->comsec.Port(), "ttyUSB7");
    EXPECT_EQ(form->comsec.BaudRate(), TBaudRate::br19200);
    EXPECT_EQ(form->comsec.Parity().Bits(), TParityBits::prEven);
    EXPECT_EQ(form->comsec.StopBits(), TStopBits::sbTwoStopBits);
    EXPECT_EQ(form->ComComboBox1->currentText(), QStringLiteral("19200"));
    EXPECT_EQ(form->ComComboBox3->currentText(), QStringLiteral("Even"));
    EXPECT_EQ(form->ComComboBox5->currentText(), QStringLiteral("2"));
    EXPECT_FALSE(form->logcb->isChecked()); // only 1 checks it
    EXPECT_TRUE(form->CheckBoxBadgeProx->isChecked());
    EXPECT_TRUE(form->CricBadges());
    EXPECT_EQ(form->MemoSites->toPlainText(), QStringLiteral("12\n7"));
    EXPECT_EQ(SiteCodeTable[3], "00007");
    EXPECT_FALSE(fs::exists(programDir.File("codes.txt")));
    EXPECT_TRUE(fs::exists(programDir.File("clavier.dll")));
}

TEST_F(StartupTest, ValidSkinRestylesTheWindow)
{
    TempDir::WriteBytes(programDir.File("VelmoraCSv2.skn"), "QPushButton { color: #123456; }");
    Start();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(form->styleSheet(), QStringLiteral("QPushButton { color: #123456; }"));
    EXPECT_EQ(form->property("skinForm").toString(), QStringLiteral("FormEnfant"));
    EXPECT_EQ(form->FrameHelp1->fileName(), AppFilePath("Brindor.html"));
}

TEST_F(StartupTest, RejectedSkinSkipsTheRestOfTheCreationButTheWindowStillOpens)
{
    TempDir::WriteBytes(programDir.File("VelmoraCSv2.skn"), "   ");
    TempDir::WriteBytes(programDir.File("codes.txt"), "[Sites ID]\r\nSiteID00=12\r\n");
    Start();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("VelmoraCSv2.skn"), std::string::npos);
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    EXPECT_TRUE(form->MemoSites->toPlainText().isEmpty()); // site codes not loaded
    EXPECT_TRUE(form->FrameHelp1->fileName().empty());     // help page not set
    EXPECT_TRUE(fs::exists(programDir.File("codes.txt")));
    EXPECT_NE(AppLogger, nullptr); // the logger came first
}

// A damaged clavier.dll: start-up says nothing, the page "Params" shows the
// file cannot be read, and codes typed and confirmed make it readable.
TEST_F(StartupTest, UnreadableSiteCodeFileIsShownOnTheParamsPageOnly)
{
    TempDir::WriteBytes(programDir.File("clavier.dll"), std::string(40, '\x7F'));
    Start();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(form->MemoSites->toPlainText().isEmpty());
    EXPECT_TRUE(form->MemoSites->placeholderText().contains(QStringLiteral("illisible")));
    EXPECT_EQ(FromQt(form->MemoSites->toolTip()), kSiteCodesUnreadable);

    form->MemoSites->setPlainText(QStringLiteral("1234"));
    form->Button8->click();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(form->MemoSites->placeholderText().isEmpty());
    EXPECT_EQ(CheckSiteCodeFile(form->CipherManager), SiteCodeFileState::Readable);
}

// One and a half stop bits saved with a word size other than 5 (as older
// versions allowed) would never open: the window opens with one stop bit.
TEST_F(StartupTest, StoredStopBitsThatCannotOpenBecomeOne)
{
    TempDir::WriteBytes(Ini(), "[secours]\r\nport=x\r\ndatabits=3\r\nstopbits=1\r\n");
    Start();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(form->comsec.DataBits(), TDataBits::dbEight);
    EXPECT_EQ(form->comsec.StopBits(), TStopBits::sbOneStopBit);
    form.reset();

    TempDir::WriteBytes(Ini(), "[secours]\r\nport=x\r\ndatabits=0\r\nstopbits=1\r\n");
    Start();
    EXPECT_EQ(form->comsec.DataBits(), TDataBits::dbFive);
    EXPECT_EQ(form->comsec.StopBits(), TStopBits::sbOne5StopBits);
}

class OkButtonTest : public StartupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OkButtonTest, SavesSettingsAndSiteCodesClosesThePortAndShowsMain)
{
    sim::SimulatedReader reader;
    Start();
    form->comsec.SetPort(reader.SlavePath());
    form->comsec.OpenPort();
    form->MemoSites->setPlainText(QStringLiteral("12\n\nabc\n7"));
    form->ShowPage(std::string(GetParam()) == "Button7" ? TMainForm::PageMemo : TMainForm::PageParams);

    form->findChild<QPushButton*>(QString::fromLatin1(GetParam()))->click();

    EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    EXPECT_FALSE(form->comsec.Connected());
    EXPECT_EQ(TempDir::ReadBytes(Ini()), "[secours]\r\nport=" + reader.SlavePath() +
                                             "\r\nbauds=0\r\nparity=0\r\ndatabits=0\r\nstopbits=0\r\n"
                                             "BadgeProx=0\r\nlog=1\r\n");
    // The codes are saved enciphered in clavier.dll, never in plain form;
    // the table is not refreshed by a save.
    EXPECT_FALSE(fs::exists(programDir.File("codes.txt")));
    EXPECT_EQ(form->CipherManager.DecipherBytes(TempDir::ReadBytes(programDir.File("clavier.dll"))),
              "[Sites ID]\r\nSiteID00=12\r\nSiteID03=7\r\n");
    EXPECT_EQ(SiteCodeTable[0], "");
}

INSTANTIATE_TEST_SUITE_P(BothPages, OkButtonTest, ::testing::Values("Button7", "Button8"),
                         [](const auto& tc) { return std::string(tc.param); });

TEST_F(StartupTest, RefusedSettingsWriteOnOkKeepsThePortOpenAndTheCodesUnsaved)
{
    sim::SimulatedReader reader;
    TempDir::WriteBytes(Ini(), "[secours]\r\nport=x\r\n");
    ::chmod(Ini().c_str(), 0444);
    Start();
    form->comsec.SetPort(reader.SlavePath());
    form->comsec.OpenPort();
    form->MemoSites->setPlainText(QStringLiteral("12"));
    form->Button8->click();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], "Impossible d'\xE9"
                                 "crire dans " +
                                     Ini() + ".");
    EXPECT_TRUE(form->comsec.Connected());
    EXPECT_FALSE(fs::exists(programDir.File("codes.txt")));
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    form->comsec.ClosePort();
    ::chmod(Ini().c_str(), 0644);
}

TEST_F(StartupTest, ClosingWritesTheCloseKeysWithoutSavingSiteCodes)
{
    TempDir::WriteBytes(Ini(), "[secours]\r\nport=ttyS3\r\nBadgeCRIC=1\r\nBadgeProx=1\r\n");
    Start();
    form->CheckBoxBadgeProx->setChecked(false); // lost: only OK saves it
    form->logcb->setChecked(false);             // kept: saved at close too
    form->MemoSites->setPlainText(QStringLiteral("99"));
    form.reset();
    EXPECT_EQ(TempDir::ReadBytes(Ini()), "[secours]\r\nport=ttyS3\r\nBadgeCRIC=1\r\nBadgeProx=1\r\n"
                                         "bauds=0\r\nparity=0\r\ndatabits=0\r\nstopbits=0\r\nlog=0\r\n");
    EXPECT_FALSE(fs::exists(programDir.File("codes.txt")));
    EXPECT_FALSE(fs::exists(programDir.File("clavier.dll")));
}

TEST_F(StartupTest, DebugLogMenuShowsTheLogWindowEachTime)
{
    InstallLogWindowFactory();
    Start();
    LogDebug("-write: #2CT#3", false);
    form->VoirdebugLog1->trigger();
    auto* window = dynamic_cast<LogWindow*>(AppLogger->ViewerForm);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->TextArea()->toPlainText(), QStringLiteral("<DebugEvent>\n-write: #2CT#3"));
    EXPECT_EQ(window->geometry().topLeft(), QPoint(10, 10));
    EXPECT_EQ(window->size(), QSize(400, 500));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Log brindor"));
    LogDebug("-Read: Y", false);
    EXPECT_EQ(window->TextArea()->toPlainText(), QStringLiteral("<DebugEvent>\n-write: #2CT#3\n-Read: Y"));
    window->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(AppLogger->ViewerForm, nullptr);
    form->VoirdebugLog1->trigger();
    EXPECT_NE(AppLogger->ViewerForm, nullptr);
    EXPECT_FALSE(fs::exists(programDir.File("brindor.log.txt"))); // showing saves nothing
    SetLogViewerFactory(nullptr);
}

TEST_F(StartupTest, ClosingTheWindowEndsTheProgramWhileTheDebugLogWindowIsOpen)
{
    InstallLogWindowFactory();
    Start();
    form->VoirdebugLog1->trigger();
    ASSERT_NE(AppLogger->ViewerForm, nullptr);

    QTimer::singleShot(0, form.get(), &QWidget::close);
    // Generous bound: only reached when the loop keeps running for the log window.
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stillRunning.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "the event loop must end with the main window";
    form.reset();
    SetLogViewerFactory(nullptr);
}

} // namespace
} // namespace brindor
