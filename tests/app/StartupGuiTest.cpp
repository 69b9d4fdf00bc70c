// The window's start-up and close-down steps on real files: settings, site
// codes, skin, help page and the port, with the dialogs recorded.

#include "app/StyleSheetSkin.h"
#include "app/TMainForm.h"
#include "base/Helpers.h"
#include "base/gui/QtText.h"
#include "crypto/SiteCodes.h"
#include "help/TFrameHelp.h"
#include "link/PortErrors.h"
#include "link/SerialPorts.h"
#include "log/Logger.h"
#include "log/gui/LogWindow.h"
#include "sim/SimulatedReader.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace brindor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A new user of an installed program: the program's folder holds no
// secours.ini, so the settings and site codes are the user's own, in
// <config home>/brindor/. The machine's serial devices are invented.
class StartupTest : public ::testing::Test {
protected:
    // Unless a test calls Present again, the machine shows one built-in UART, ttyS0, and one USB
    // adapter, ttyUSB0.
    StartupTest() { Present({Board("ttyS0"), Usb("ttyUSB0")}); }
    ~StartupTest() override
    {
        // The window is destroyed first, so its close-down runs while the fake port lister and the
        // site-code table are still as the test left them. Those globals are reset afterwards so
        // that the next test starts from empty.
        form.reset();
        SiteCodeTable.fill("");
        SetSystemSerialPortListerForTesting(nullptr);
    }

    // The settings file the window uses lives in the user's config folder, not in the program's
    // folder.
    std::string Ini() const { return locations.ConfigFile("secours.ini"); }
    std::string UserFile(const std::string& name) const { return locations.ConfigFile(name); }

    // The serial devices the window will find, each time it looks.
    void Present(std::vector<SerialPortInfo> ports)
    {
        // The vector is captured by value, so each lookup returns the same list until Present is
        // called again with a new one.
        SetSystemSerialPortListerForTesting([ports](std::vector<SerialPortInfo>& out) {
            out = ports;
            return 0;
        });
    }
    // Board and Usb differ in their description and the fourth field; with both present, the
    // window picks ttyUSB0 although ttyS0 is listed first.
    static SerialPortInfo Board(const std::string& name)
    {
        return SerialPortInfo{name, "/dev/" + name, "port s\xE9rie int\xE9gr\xE9", false, {}, false};
    }
    static SerialPortInfo Usb(const std::string& name)
    {
        return SerialPortInfo{name, "/dev/" + name, "FTDI FT232R USB UART (A50285BI)", true, {}, false};
    }

    void Start()
    {
        // The window's start-up steps run while it is built and shown, so file setup must happen
        // before Start.
        form = std::make_unique<TMainForm>();
        form->show();
    }

    // Members are built in declaration order, so the QApplication exists before any widget, and
    // form, declared last, is destroyed before dialogs and the file guards.
    QApplication& app = test::QtApp();
    test::FileLocations locations;
    // Clears BRINDOR_EXTRA_PORTS for the test, so the only ports the window sees are the ones
    // Present gives.
    test::EnvGuard noExtraPorts{"BRINDOR_EXTRA_PORTS", std::nullopt};
    test::CurrentDirGuard cwd{locations.Program().Path()};
    test::RecordingDialogs dialogs;
    std::unique_ptr<TMainForm> form;
};

// A first start without any settings file talks to a reader: 19200 baud, 8N1.
TEST_F(StartupTest, WithoutAnyFileTheWindowStartsOnMainWithTheReadersLine)
{
    Start();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    // With no settings file, the port comes from the listed devices, and ttyUSB0 is chosen over
    // ttyS0.
    EXPECT_EQ(form->comsec.Port(), "ttyUSB0") << "the first device present, USB adapters first";
    EXPECT_EQ(form->comsec.BaudRate(), TBaudRate::br19200);
    EXPECT_EQ(form->comsec.DataBits(), TDataBits::dbEight);
    EXPECT_EQ(form->comsec.Parity().Bits(), TParityBits::prNone);
    EXPECT_EQ(form->comsec.StopBits(), TStopBits::sbOneStopBit);
    EXPECT_TRUE(form->logcb->isChecked());
    EXPECT_FALSE(form->CheckBoxBadgeProx->isChecked());
    EXPECT_FALSE(form->CricBadges());
    EXPECT_EQ(form->ComComboBox1->currentText(), QStringLiteral("19200"));
    EXPECT_EQ(form->ComComboBox2->currentText(), QStringLiteral("8"));
    EXPECT_EQ(form->ComComboBox4->currentText(), QStringLiteral("ttyUSB0"));
    EXPECT_TRUE(form->NoPortLabel->isHidden());
    EXPECT_EQ(form->FrameHelp1->fileName(), AppFilePath("Brindor.html"));
    EXPECT_FALSE(form->comsec.Connected());
    // The folder is checked instead of just the file, because even a created empty folder would
    // fail this.
    EXPECT_FALSE(fs::exists(locations.ConfigDir())); // reading never creates the file or its folder
}

TEST_F(StartupTest, WithoutAnySerialDeviceTheParamsPageSaysSoAndACommandExplains)
{
    Present({});
    Start();
    EXPECT_EQ(form->comsec.Port(), "");
    EXPECT_FALSE(form->NoPortLabel->isHidden());
    EXPECT_EQ(FromQt(form->NoPortLabel->text()), kNoSerialPortText);
    EXPECT_EQ(form->ComComboBox4->placeholderText(), QStringLiteral("Aucun port"));
    // A port command with no port chosen must report the missing port instead of trying to open
    // anything.
    form->Button2->click();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("Aucun port s\xE9rie n'est choisi"), std::string::npos) << dialogs.errors[0];
}

TEST_F(StartupTest, ThePortListIsReadAgainEachTimeTheBoxOpens)
{
    Present({});
    Start();
    ASSERT_EQ(form->ComComboBox4->count(), 0);
    // The list changes after start-up; only showing the popup again can make the new device
    // appear.
    Present({Usb("ttyUSB0")}); // the adapter is plugged in later
    form->ShowPage(TMainForm::PageParams);
    form->ComComboBox4->showPopup();
    EXPECT_EQ(form->ComComboBox4->count(), 1);
    EXPECT_EQ(form->ComComboBox4->itemText(0), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(form->ComComboBox4->itemData(0, Qt::ToolTipRole).toString(),
              QStringLiteral("ttyUSB0 \u2013 FTDI FT232R USB UART (A50285BI)"));
    EXPECT_TRUE(form->NoPortLabel->isHidden());
    form->ComComboBox4->hidePopup();
    EXPECT_EQ(form->comsec.Port(), "") << "opening the list picks nothing";
    form->ComComboBox4->setCurrentIndex(0);
    // setCurrentIndex alone does not emit activated, which Qt emits only for user choices, so the
    // signal is sent by hand to reach the window's handler.
    emit form->ComComboBox4->activated(0);
    EXPECT_EQ(form->comsec.Port(), "ttyUSB0") << "the stored value is the device's name";
}

// A secours.ini brought from the original tool names its ports COM1, COM2...
TEST_F(StartupTest, AComNameOpensTheMatchingUartOrElseTheFirstDevice)
{
    // COM1 maps to the first UART, ttyS0. The close-down then writes the device name back, as
    // checked after the reset.
    locations.WriteConfigFile("secours.ini", "[secours]\r\nport=COM1\r\n");
    Start();
    EXPECT_EQ(form->comsec.Port(), "ttyS0");
    EXPECT_EQ(form->ComComboBox4->currentText(), QStringLiteral("ttyS0"));
    // Destroying the window runs its close-down save, so the file is read only after this line.
    form.reset();
    EXPECT_NE(TempDir::ReadBytes(Ini()).find("port=ttyS0\r\n"), std::string::npos);

    locations.WriteConfigFile("secours.ini", "[secours]\r\nport=COM2\r\n");
    // There is no second UART for COM2, so the window falls back to the first device present,
    // ttyUSB0.
    Start();
    EXPECT_EQ(form->comsec.Port(), "ttyUSB0");
}

TEST_F(StartupTest, AnUnreadableSettingsFileIsReportedAndKeptAtClose)
{
    fs::create_directories(locations.ConfigDir());
    ASSERT_EQ(::mkfifo(Ini().c_str(), 0600), 0); // would block a plain read forever
    // Start-up must report the FIFO instead of blocking on it, and carry on with the default port.
    Start();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find(Ini()), std::string::npos) << dialogs.errors[0];
    EXPECT_NE(dialogs.errors[0].find("pas un fichier ordinaire"), std::string::npos) << dialogs.errors[0];
    EXPECT_EQ(form->comsec.Port(), "ttyUSB0");
    form.reset();
    EXPECT_TRUE(fs::is_fifo(Ini())) << "the close must not write the defaults in its place";
}

TEST_F(StartupTest, AValueOutOfRangeIsReportedOnceAndTheDefaultUsed)
{
    // 19200 is a rate, not an ordinal of the bauds list, so it is out of range.
    locations.WriteConfigFile("secours.ini", "[secours]\r\nport=ttyS0\r\nbauds=19200\r\n");
    Start();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("bauds=19200"), std::string::npos) << dialogs.errors[0];
    EXPECT_EQ(form->comsec.BaudRate(), TBaudRate::brCustom);
    // Saving after the report must not report the same value again.
    form->Button8->click(); // saving and showing again reports nothing more
    EXPECT_EQ(dialogs.errors.size(), 1u);
}

TEST_F(StartupTest, SettingsAndSiteCodesLoadIntoTheWindow)
{
    // $9 is hexadecimal 9, the ordinal shown as 19200. Parity 2 is Even and stopbits 2 is two stop
    // bits. log=2 leaves logging off, while BadgeProx=2 counts as on.
    locations.WriteConfigFile("secours.ini",
                              "[secours]\r\nport=ttyUSB7\r\nbauds=$9\r\nparity=2\r\ndatabits=3\r\nstopbits=2\r\n"
                              "log=2\r\nBadgeProx=2\r\nBadgeCRIC=1\r\n");
    // A plain codes.txt is read at start-up: SiteID03=7 fills table entry 3 as "00007", padded to
    // five digits. The file is then replaced by an enciphered clavier.dll.
    locations.WriteConfigFile("codes.txt", "[Sites ID]\r\nSiteID00=12\r\nSiteID03=7\r\n");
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
    EXPECT_FALSE(fs::exists(UserFile("codes.txt")));
    EXPECT_TRUE(fs::exists(UserFile("clavier.dll")));
}

TEST_F(StartupTest, ValidSkinRestylesTheWindow)
{
    // The skin is read from the program's folder, unlike the settings, which come from the config
    // folder.
    TempDir::WriteBytes(locations.ProgramFile("VelmoraCSv2.skn"), "QPushButton { color: #123456; }");
    Start();
    EXPECT_TRUE(dialogs.errors.empty());
    // The sheet is applied to the window exactly as the file holds it.
    EXPECT_EQ(form->styleSheet(), QStringLiteral("QPushButton { color: #123456; }"));
    EXPECT_EQ(form->property("skinForm").toString(), QStringLiteral("FormEnfant"));
    EXPECT_EQ(form->FrameHelp1->fileName(), AppFilePath("Brindor.html"));
}

// An empty, unreadable or foreign skin is reported, and the start-up goes on
// with the pass phrase, the site codes and the help page.
struct BadSkinCase {
    const char* name;
    // The value "<pipe>" is a marker: the test creates a named pipe under the skin's name instead
    // of writing these bytes.
    std::string bytes;
    const char* reason;
};

class StartupWithBadSkin : public StartupTest, public ::testing::WithParamInterface<BadSkinCase> {};

TEST_P(StartupWithBadSkin, IsReportedAndTheRestOfTheStartUpGoesOn)
{
    const std::string skin = locations.ProgramFile("VelmoraCSv2.skn");
    if (GetParam().bytes == "<pipe>")
        ASSERT_EQ(::mkfifo(skin.c_str(), 0600), 0);
    else
        TempDir::WriteBytes(skin, GetParam().bytes);
    locations.WriteConfigFile("codes.txt", "[Sites ID]\r\nSiteID00=12\r\n");
    Start();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    // rfind with a start of 0 matches only at position 0, so this checks that the message begins
    // with the expected prefix.
    EXPECT_EQ(dialogs.errors[0].rfind("Impossible de charger l'habillage " + skin + GetParam().reason, 0), 0u)
        << dialogs.errors[0];
    EXPECT_NE(dialogs.errors[0].find("Corrigez ou retirez ce fichier"), std::string::npos) << dialogs.errors[0];
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    EXPECT_EQ(form->MemoSites->toPlainText(), QStringLiteral("12")); // site codes loaded with the pass phrase
    EXPECT_EQ(form->FrameHelp1->fileName(), AppFilePath("Brindor.html"));
    EXPECT_TRUE(form->styleSheet().isEmpty());

    // OK works: settings and site codes saved, no cipher error.
    form->Button8->click();
    // The count is still the one skin report, so the save caused no further error.
    EXPECT_EQ(dialogs.errors.size(), 1u) << dialogs.errors.back();
    EXPECT_TRUE(fs::exists(UserFile("clavier.dll")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupWithBadSkin,
    ::testing::Values(BadSkinCase{"Empty", "", " : fichier vide"}, BadSkinCase{"Blanks", " \r\n ", " : fichier vide"},
                      BadSkinCase{"Binary", std::string("SKN\0\x01\x02\xFF\xFE", 8),
                                  " : ce n'est pas une feuille de style"},
                      BadSkinCase{"Words", "habillage bleu", " : ce n'est pas une feuille de style"},
                      BadSkinCase{"NamedPipe", "<pipe>", " : fichier illisible"}),
    [](const ::testing::TestParamInfo<BadSkinCase>& tc) { return std::string(tc.param.name); });

// A damaged clavier.dll: start-up says nothing, the page "Params" shows the
// file cannot be read, and codes typed and confirmed make it readable.
TEST_F(StartupTest, UnreadableSiteCodeFileIsShownOnTheParamsPageOnly)
{
    // 40 repeated bytes that the cipher cannot turn back into a site-code list.
    locations.WriteConfigFile("clavier.dll", std::string(40, '\x7F'));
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
    // Typing codes and pressing OK rewrote clavier.dll in a form that reads back.
    EXPECT_EQ(CheckSiteCodeFile(form->CipherManager), SiteCodeFileState::Readable);
}

// One and a half stop bits saved with a word size other than 5 (as older
// versions allowed) would never open: the window opens with one stop bit.
TEST_F(StartupTest, StoredStopBitsThatCannotOpenBecomeOne)
{
    // databits=3 is eight bits and stopbits=1 is one and a half. That pair cannot open, so one
    // stop bit is used.
    locations.WriteConfigFile("secours.ini", "[secours]\r\nport=x\r\ndatabits=3\r\nstopbits=1\r\n");
    Start();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(form->comsec.DataBits(), TDataBits::dbEight);
    EXPECT_EQ(form->comsec.StopBits(), TStopBits::sbOneStopBit);
    form.reset();

    // With databits=0, five bits, one and a half stop bits is a valid pair and is kept.
    locations.WriteConfigFile("secours.ini", "[secours]\r\nport=x\r\ndatabits=0\r\nstopbits=1\r\n");
    Start();
    EXPECT_EQ(form->comsec.DataBits(), TDataBits::dbFive);
    EXPECT_EQ(form->comsec.StopBits(), TStopBits::sbOne5StopBits);
}

class OkButtonTest : public StartupTest, public ::testing::WithParamInterface<const char*> {};

// Both OK buttons, Button7 on the memo page and Button8 on the params page, must behave the same
// way, so the test runs once for each.
TEST_P(OkButtonTest, SavesSettingsAndSiteCodesClosesThePortAndShowsMain)
{
    sim::SimulatedReader reader;
    Start();
    form->comsec.SetPort(reader.SlavePath());
    // The port is opened on the simulated reader so that the test can check that OK closes it.
    form->comsec.OpenPort();
    form->MemoSites->setPlainText(QStringLiteral("12\n\nabc\n7"));
    form->ShowPage(std::string(GetParam()) == "Button7" ? TMainForm::PageMemo : TMainForm::PageParams);

    // The button is found by its object name, which is the test parameter.
    form->findChild<QPushButton*>(QString::fromLatin1(GetParam()))->click();

    EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    EXPECT_FALSE(form->comsec.Connected());
    // Apart from the simulated port's path, the file holds the OK key set with default values.
    EXPECT_EQ(TempDir::ReadBytes(Ini()), "[secours]\r\nport=" + reader.SlavePath() +
                                             "\r\nbauds=9\r\nparity=0\r\ndatabits=3\r\nstopbits=0\r\n"
                                             "BadgeProx=0\r\nlog=1\r\n");
    // The codes are saved enciphered in clavier.dll, never in plain form;
    // the table is not refreshed by a save.
    EXPECT_FALSE(fs::exists(UserFile("codes.txt")));
    EXPECT_EQ(form->CipherManager.DecipherBytes(TempDir::ReadBytes(UserFile("clavier.dll"))),
              "[Sites ID]\r\nSiteID00=12\r\nSiteID03=7\r\n");
    // Entry 0 stays empty because saving does not refresh the table from the memo.
    EXPECT_EQ(SiteCodeTable[0], "");
}

INSTANTIATE_TEST_SUITE_P(BothPages, OkButtonTest, ::testing::Values("Button7", "Button8"),
                         [](const auto& tc) { return std::string(tc.param); });

TEST_F(StartupTest, RefusedSettingsWriteOnOkKeepsThePortOpenAndTheCodesUnsaved)
{
    sim::SimulatedReader reader;
    locations.WriteConfigFile("secours.ini", "[secours]\r\nport=x\r\n");
    ::chmod(Ini().c_str(), 0444);
    Start();
    form->comsec.SetPort(reader.SlavePath());
    form->comsec.OpenPort();
    form->MemoSites->setPlainText(QStringLiteral("12"));
    // When the settings write is refused, OK stops before closing the port or saving the codes.
    form->Button8->click();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    // The whole message is compared, both the file path and the advice on how to restore write
    // access.
    EXPECT_EQ(dialogs.errors[0], "Impossible d'\xE9"
                                 "crire dans " +
                                     Ini() + ".\n\nVous n'avez pas le droit de modifier \xAB\xA0" + Ini() +
                                     "\xA0\xBB. Corrigez ses droits (chmod u+w) ou demandez-le \xE0 l'administrateur.");
    EXPECT_TRUE(form->comsec.Connected());
    EXPECT_FALSE(fs::exists(UserFile("codes.txt")));
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    // The port is closed and the file made writable again before the fixture destroys the window,
    // so the close-down that destruction runs can write its keys.
    form->comsec.ClosePort();
    ::chmod(Ini().c_str(), 0644);
}

TEST_F(StartupTest, ClosingWritesTheCloseKeysWithoutSavingSiteCodes)
{
    // BadgeCRIC and BadgeProx are present already. The close set adds the missing bauds, parity,
    // databits, stopbits and log at the end, and leaves BadgeProx=1 because the close never writes
    // it.
    locations.WriteConfigFile("secours.ini", "[secours]\r\nport=ttyS3\r\nBadgeCRIC=1\r\nBadgeProx=1\r\n");
    Start();
    form->CheckBoxBadgeProx->setChecked(false); // lost: only OK saves it
    form->logcb->setChecked(false);             // kept: saved at close too
    form->MemoSites->setPlainText(QStringLiteral("99"));
    // Destroying the window runs the close-down save, which must not save the memo's site codes.
    form.reset();
    EXPECT_EQ(TempDir::ReadBytes(Ini()), "[secours]\r\nport=ttyS3\r\nBadgeCRIC=1\r\nBadgeProx=1\r\n"
                                         "bauds=0\r\nparity=0\r\ndatabits=0\r\nstopbits=0\r\nlog=0\r\n");
    EXPECT_FALSE(fs::exists(UserFile("codes.txt")));
    EXPECT_FALSE(fs::exists(UserFile("clavier.dll")));
}

TEST_F(StartupTest, DebugLogMenuShowsTheLogWindowEachTime)
{
    // The log window factory makes the debug-log menu build a real LogWindow; it is reset at the
    // end of the test.
    InstallLogWindowFactory();
    Start();
    // A line logged before the window exists must still appear once it is shown.
    LogDebug("-write: #2CT#3", false);
    form->VoirdebugLog1->trigger();
    auto* window = dynamic_cast<LogWindow*>(AppLogger->ViewerForm);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->TextArea()->toPlainText(), QStringLiteral("<DebugEvent>\n-write: #2CT#3"));
    // The frame, title bar included, 10 pixels inside the desktop's free area.
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame sits 10 pixels right of and below the top-left corner of the free area, so the
    // title bar is inside the screen.
    EXPECT_EQ(window->frameGeometry().topLeft(), desktop.topLeft() + QPoint(10, 10));
    EXPECT_GE(window->geometry().top(), window->frameGeometry().top());
    EXPECT_EQ(window->size(), QSize(400, 500));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Log brindor"));
    // Text logged while the window is open is appended to it.
    LogDebug("-Read: Y", false);
    EXPECT_EQ(window->TextArea()->toPlainText(), QStringLiteral("<DebugEvent>\n-write: #2CT#3\n-Read: Y"));
    window->close();
    // Events are processed so that the close is handled before AppLogger->ViewerForm is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(AppLogger->ViewerForm, nullptr);
    // A second trigger after the close builds a new window instead of reusing the closed one.
    form->VoirdebugLog1->trigger();
    EXPECT_NE(AppLogger->ViewerForm, nullptr);
    EXPECT_FALSE(fs::exists(locations.StateFile("brindor.log.txt"))); // showing saves nothing
    SetLogViewerFactory(nullptr);
}

TEST_F(StartupTest, ClosingTheWindowEndsTheProgramWhileTheDebugLogWindowIsOpen)
{
    InstallLogWindowFactory();
    Start();
    form->VoirdebugLog1->trigger();
    ASSERT_NE(AppLogger->ViewerForm, nullptr);

    // The close is queued until the event loop below starts running.
    QTimer::singleShot(0, form.get(), &QWidget::close);
    // Generous bound: only reached when the loop keeps running for the log window.
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    // After 10 seconds the watchdog ends the loop with 1, so a loop kept alive by the log window
    // fails the test instead of hanging.
    stillRunning.start(10000);
    // Exec returns 0 only if the loop ended because the main window closed while the log window
    // was still open.
    EXPECT_EQ(QApplication::exec(), 0) << "the event loop must end with the main window";
    form.reset();
    SetLogViewerFactory(nullptr);
}

} // namespace
} // namespace brindor
