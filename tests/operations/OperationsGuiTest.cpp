// The reader operations driven through the main window's buttons, headless,
// against the simulated reader on a pseudo-terminal.

#include "app/TMainForm.h"
#include "base/Dialogs.h"
#include "base/Helpers.h"
#include "base/gui/QtText.h"
#include "crypto/SiteCodes.h"
#include "sim/SimulatedReader.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;

// Points the program's folder at a temporary one for the object's lifetime.
// The program in `folder`, portable: a secours.ini beside it keeps every
// file there (settings, site codes, logs, the raw copy).
class ProgramPathGuard {
public:
    explicit ProgramPathGuard(const TempDir& folder)
    {
        SetProgramFilePathForTesting(folder.File("brindor"));
        TempDir::WriteBytes(folder.File("secours.ini"), "");
    }
    ~ProgramPathGuard() { SetProgramFilePathForTesting(""); }
};

class OperationsGuiTest : public ::testing::Test {
protected:
    OperationsGuiTest()
    {
        form->show();
        // After the window has loaded its settings, so the link to the
        // simulated reader is what the port uses.
        form->comsec.SetPort(reader.SlavePath());
    }
    ~OperationsGuiTest() override
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
    }

    void Click(const char* name)
    {
        auto* button = form->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }

    std::string MemoText() const { return FromQt(form->Memo1->toPlainText()); }

    QApplication& app = QtApp();
    TempDir programDir;
    // Outlives the window, which saves its settings beside the program when
    // it goes.
    ProgramPathGuard programPath{programDir};
    CurrentDirGuard cwd{programDir.Path()};
    sim::SimulatedReader reader;
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
    // Installed after the window's own dialogs, so they answer instead, and
    // gone before the window.
    RecordingDialogs dialogs;
    FakeClock clock;
};

TEST_F(OperationsGuiTest, ViewButtonFillsTheMemoPage)
{
    reader.SetVersion("32");
    reader.SetPassages({{8, 15, 12, 3, "12345678"}, {9, 5, 1, 4, "87654321"}});
    Click("Button2");

    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMemo);
    EXPECT_EQ(MemoText(), "---D\xE9"
                          "but de transmission---\n"
                          "Lecture m\xE9moire XK40\n"
                          "08:15-12/03-12345678\n"
                          "09:05-01/04-87654321\n"
                          "2 passage(s) enregistr\xE9(s)\n"
                          "\n"
                          "---Fin de transmission---");
    EXPECT_TRUE(fs::exists("secours.log")) << "\"Exporter donn\xE9"
                                              "es brutes\" is checked by default";
}

TEST_F(OperationsGuiTest, NoSecondCommandStartsWhileAnExchangeRuns)
{
    reader.SetVersion("32");
    reader.SetPassages({{8, 15, 12, 3, "12345678"}});
    // Fires while the readout keeps the window alive between its reads.
    int firedDuringExchange = 0;
    QTimer::singleShot(0, form.get(), [&] {
        ++firedDuringExchange;
        Click("Button5");
        Click("Button2");
    });
    Click("Button2");

    EXPECT_EQ(firedDuringExchange, 1);
    EXPECT_TRUE(dialogs.confirmations.empty()); // the clearing never asked
    EXPECT_TRUE(dialogs.errors.empty());
    const auto frames = reader.Frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), ReaderFrame("W")), 1);
    EXPECT_NE(MemoText().find("08:15-12/03-12345678"), std::string::npos);
    // Once the exchange is over the window takes commands again.
    dialogs.confirmAnswers.push_back(false);
    Click("Button5");
    EXPECT_EQ(dialogs.confirmations.size(), 1u);
}

// ---------------------------------------------------------------------------
// Stopping a readout: "Annuler", Escape, a close request, a signal
// ---------------------------------------------------------------------------

// A press and a release at the middle of `widget`, as the mouse gives them,
// through the application (and so through its event filters).
void MouseClick(QWidget* widget)
{
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void PressKey(QWidget* widget, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

struct StopCase {
    const char* name;
    std::function<void(TMainForm&)> stop;
    bool closes;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopTheReadout : public OperationsGuiTest, public ::testing::WithParamInterface<StopCase> {};

// A long listing on a slow line; the operator stops it once passages show.
// What arrived stays on page "Memo" with a line telling the stop, nothing
// is cleared, no error is shown, and (unless the window closes) the next
// readout, once the reader has finished talking, shows the whole memory.
TEST_P(StopTheReadout, KeepsWhatArrivedAndClearsNothing)
{
    reader.SetVersion("32");
    const auto passages = sim::SamplePassages(40, 3);
    reader.SetPassages(passages);
    reader.SetPace(400); // the listing takes about two seconds
    std::string progressShown;
    bool clickedDuringTheExchange = false;
    int otherButtonPressed = 0;
    QObject::connect(form->findChild<QPushButton*>(QStringLiteral("Button5")), &QPushButton::pressed, form.get(),
                     [&] { ++otherButtonPressed; });
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
        if (!form->ButtonAnnuler->isVisible() || form->MemoLines().size() < 4)
            return;
        watch.stop();
        progressShown = FromQt(form->LabelProgress->text());
        // Another command, tried meanwhile, is dropped.
        MouseClick(form->findChild<QPushButton*>(QStringLiteral("Button5")));
        clickedDuringTheExchange = true;
        GetParam().stop(*form);
    });
    watch.start();
    Click("Button2");

    EXPECT_TRUE(clickedDuringTheExchange);
    EXPECT_EQ(otherButtonPressed, 0) << "the operator's other input is dropped during an exchange";
    EXPECT_NE(progressShown.find("passage(s)"), std::string::npos) << progressShown;
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(dialogs.confirmations.empty()) << "the clearing never started";
    const std::vector<std::string> memo = form->MemoLines();
    ASSERT_GE(memo.size(), 3u);
    EXPECT_EQ(memo.back(), kReadoutCancelledLine);
    EXPECT_LT(memo.size(), passages.size() + 3) << "stopped before the end";
    EXPECT_EQ(reader.Listing(), sim::ListingOf(passages));
    EXPECT_FALSE(form->ButtonAnnuler->isVisible());
    // The progress line says it was interrupted, not finished.
    EXPECT_NE(form->LabelProgress->text().indexOf(QStringLiteral("Lecture interrompue")), -1)
        << FromQt(form->LabelProgress->text());

    QCoreApplication::processEvents();
    EXPECT_EQ(form->isVisible(), !GetParam().closes);
    if (GetParam().closes)
        return;
    ASSERT_TRUE(reader.WaitUntilSent(std::chrono::seconds(10)));
    reader.SetPace(0);
    Click("Button2");
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(form->MemoLines().size(), passages.size() + 5) << "the whole memory, once";
}

INSTANTIATE_TEST_SUITE_P(
    Operator, StopTheReadout,
    ::testing::Values(StopCase{"AnnulerButton", [](TMainForm& f) { MouseClick(f.ButtonAnnuler); }, false},
                      StopCase{"EscapeKey", [](TMainForm& f) { PressKey(f.Memo1, Qt::Key_Escape); }, false},
                      StopCase{"CloseRequest", [](TMainForm& f) { f.close(); }, true},
                      // What a termination signal does.
                      StopCase{"ProgramAskedToEnd", [](TMainForm& f) { f.RequestClose(); }, true}),
    [](const ::testing::TestParamInfo<StopCase>& c) { return std::string(c.param.name); });

// The adapter pulled out in the middle of a listing: one message that names
// the port, the port closed and its lamp off; the next command, adapter
// back, opens and identifies again with nothing else to press.
TEST_F(OperationsGuiTest, UnpluggedAdapterIsToldOnceAndTheNextCommandWorks)
{
    TempDir links;
    const std::string link = links.File("xk40");
    sim::SimulatedReader plugged(link);
    plugged.SetVersion("32");
    const auto passages = sim::SamplePassages(10, 9);
    plugged.SetPassages(passages);
    plugged.SetFault(sim::Fault::UnplugInDump, 50);
    plugged.SetReplugAfter(std::chrono::milliseconds(50));
    form->comsec.SetPort(link);
    Click("Button2");

    EXPECT_EQ(dialogs.errors, std::vector<std::string>{ErrorBoxText(LinkLostMessage(link))});
    EXPECT_FALSE(form->comsec.Connected());
    EXPECT_EQ(form->ComLed1->State(), TLedState::lsOff);
    EXPECT_EQ(form->MemoLines().back(), kReadoutErrorLinePrefix + LinkLostMessage(link) + kReadoutErrorLineSuffix);

    for (int i = 0; i < 400 && plugged.Unplugged(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Click("Button2");
    EXPECT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(form->comsec.Connected());
    EXPECT_EQ(form->ComLed1->State(), TLedState::lsOn);
    EXPECT_EQ(form->MemoLines().size(), passages.size() + 5);
}

TEST_F(OperationsGuiTest, ProximityBoxChangesTheBadgeText)
{
    reader.SetVersion("32");
    reader.SetPassages({{8, 15, 12, 3, "12345678"}});
    form->CheckBoxBadgeProx->setChecked(true);
    form->logcb->setChecked(false);
    Click("Button2");
    EXPECT_NE(MemoText().find("08:15-12/03-PROX00545678"), std::string::npos) << MemoText();
    EXPECT_FALSE(fs::exists("secours.log"));
}

// Another reader put on the cable of the open port: the window identifies it
// and reads it with its own version; one swapped in while the clearing
// question is open is not cleared, and the box says why.
TEST_F(OperationsGuiTest, ReaderSwappedOnTheOpenPortIsReadAsItselfAndNeverClearedUnread)
{
    reader.SetVersionOf(sim::kFirstReader, "33");
    reader.SetPassagesOf(sim::kFirstReader, {{8, 15, 12, 3, "12345678"}});
    Click("Button2");
    ASSERT_TRUE(form->comsec.Connected());
    reader.Swap();
    Click("Button2");
    EXPECT_EQ(form->ReaderVersion(), sim::kSecondReaderVersion);
    EXPECT_TRUE(form->LabelProgress->text().startsWith(QStringLiteral("V32 ")));

    const std::string second = reader.MemoryOf(sim::kSecondReader);
    dialogs.saveAnswers.push_back(programDir.File("export.dat"));
    dialogs.confirmAnswers.push_back(true);
    dialogs.onConfirm = [&] { reader.Swap(); };
    Click("Button3");
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("un autre lecteur"), std::string::npos) << dialogs.errors[0];
    for (const std::string& frame : reader.FramesOf(sim::kFirstReader))
        EXPECT_NE(frame, ReaderFrame("CW"));
    for (const std::string& frame : reader.FramesOf(sim::kSecondReader))
        EXPECT_NE(frame, ReaderFrame("CW"));
    EXPECT_EQ(reader.MemoryOf(sim::kSecondReader), second);
}

TEST_F(OperationsGuiTest, ExportButtonSavesThenClearsAndReturnsToMain)
{
    reader.SetVersion("32");
    reader.SetPassages({{8, 15, 12, 3, "12345678"}});
    const std::string target = programDir.File("export.dat");
    dialogs.saveAnswers.push_back(target);
    dialogs.confirmAnswers.push_back(true);
    Click("Button3");

    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(TempDir::ReadBytes(target), "---D\xE9"
                                          "but de transmission---\r\n"
                                          "Lecture m\xE9moire XK40\r\n"
                                          "08:15-12/03-12345678\r\n");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0], "Exportation termin\xE9"
                                   "e");
    EXPECT_EQ(dialogs.messages[1].rfind(kClearedMessage, 0), 0u);
    EXPECT_EQ(reader.Frames().back(), ReaderFrame("CW"));
    EXPECT_TRUE(reader.Listing().empty());
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
}

TEST_F(OperationsGuiTest, ClearButtonReadsFirstAndAnsweredNonClearsNothing)
{
    dialogs.confirmAnswers.push_back(false);
    Click("Button5");
    ASSERT_EQ(dialogs.confirmations.size(), 1u);
    EXPECT_NE(dialogs.confirmations[0].find("Vider la m\xE9moire du lecteur ?"), std::string::npos);
    EXPECT_EQ(reader.Frames().back(), ReaderFrame("W"));
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMemo);
}

TEST_F(OperationsGuiTest, ClockButtonPushesTheSiteCodesOfTheProgramFolder)
{
    reader.SetVersion("33");
    TempDir::WriteBytes(AppFilePath("codes.txt"), "[Sites ID]\r\nSiteID00=1234\r\nSiteID01=567\r\n");
    Click("Button1");

    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(reader.ClockPayload(), "024122023143005");
    EXPECT_EQ(reader.SitePayload(), "1000234567000000");
    EXPECT_EQ(reader.ReaderAnswer().size(), 18u);
    // The clock's message, the push's announcement and its end.
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[2], kConfigPushDone);
    EXPECT_EQ(SiteCodeTable[1], "00567");
}

// A damaged clavier.dll never becomes sixteen zero codes in the reader: the
// push stops, with a message, before SG.
TEST_F(OperationsGuiTest, DamagedSiteCodeFileStopsThePushBeforeSG)
{
    reader.SetVersion("33");
    TempDir::WriteBytes(AppFilePath("clavier.dll"), std::string(64, '\x11'));
    Click("Button1");
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{ErrorBoxText(kSiteCodesUnreadable)});
    EXPECT_EQ(reader.ClockPayload(), "024122023143005");
    const auto frames = reader.Frames();
    EXPECT_EQ(
        std::count_if(frames.begin(), frames.end(), [](const std::string& f) { return f.rfind("\x02SG", 0) == 0; }), 0);
    EXPECT_TRUE(reader.SitePayload().empty());
}

TEST_F(OperationsGuiTest, ErrorsReachTheErrorBox)
{
    reader.SetFault(sim::Fault::Silent);
    Click("Button2");
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{ErrorBoxText(kNoReaderAnswer)});
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);

    // Without any site-code file the push stops after both messages.
    reader.SetFault(sim::Fault::None);
    reader.SetVersion("33");
    Click("Button1");
    ASSERT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(dialogs.errors[1], std::string(kSiteCodesMissing) + ".");
    EXPECT_EQ(dialogs.messages.size(), 2u);
}

// ---------------------------------------------------------------------------
// The memo takes a readout's lines in batches

// The memo's text, one entry per paragraph.
std::vector<std::string> MemoBlocks(const QPlainTextEdit& memo)
{
    std::vector<std::string> blocks;
    for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next())
        blocks.push_back(FromQt(block.text()));
    return blocks;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// Notes what the memo shows when a box opens over it; cancels the save.
class MemoAtDialogs final : public IDialogs {
public:
    explicit MemoAtDialogs(const QPlainTextEdit& memo) : m_memo(memo), m_previous(SetDialogs(this)) {}
    ~MemoAtDialogs() override { SetDialogs(m_previous); }

    void ShowMessage(const std::string&) override {}
    bool Confirm(const std::string&) override { return false; }
    void ShowError(const std::string& text) override
    {
        errors.push_back(text);
        memoAtBox = FromQt(m_memo.toPlainText());
    }
    std::optional<std::string> AskSaveFile(const SaveFileRequest&) override
    {
        memoAtBox = FromQt(m_memo.toPlainText());
        return std::nullopt;
    }

    std::vector<std::string> errors;
    std::string memoAtBox;

private:
    const QPlainTextEdit& m_memo;
    IDialogs* m_previous;
};

TEST_F(OperationsGuiTest, LongReadoutShowsEveryLineInOrderWhileTheWindowTurns)
{
    reader.SetVersion("32");
    const auto passages = sim::SamplePassages(5000, 7);
    reader.SetPassages(passages);
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(1);
    Click("Button2");
    ticker.stop();

    std::vector<std::string> expected = {"---D\xE9"
                                         "but de transmission---",
                                         "Lecture m\xE9moire XK40"};
    for (const sim::Passage& p : passages)
        expected.push_back(PadLeft(std::to_string(p.hour), 2, '0') + ":" + PadLeft(std::to_string(p.minute), 2, '0') +
                           "-" + PadLeft(std::to_string(p.day), 2, '0') + "/" +
                           PadLeft(std::to_string(p.month), 2, '0') + "-" + p.badge);
    expected.insert(expected.end(), {"5000 passage(s) enregistr\xE9(s)", "", "---Fin de transmission---"});
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(form->MemoLines(), expected);
    EXPECT_TRUE(MemoBlocks(*form->Memo1) == expected) << "the memo shows " << form->Memo1->blockCount() << " lines";
    // The event loop ran during the readout, at least while the reader was
    // silent at its end.
    EXPECT_GE(turns, 2);
}

TEST_F(OperationsGuiTest, LinesHoldingLineBreaksShowAsWhenAddedOneByOne)
{
    reader.SetVersion("32");
    // Badge fields with CR, LF, CR LF, a field that is a lone CR, and a
    // record that ends on CR.
    reader.SetListing("F0815120312\r45678F"
                      "F09161203\n87654321F"
                      "F1017120311\r\n22F"
                      "F11181203\rF"
                      "F12191203\r\rF");
    Click("Button2");
    ASSERT_TRUE(dialogs.errors.empty());

    QPlainTextEdit oneByOne;
    for (const std::string& line : form->MemoLines())
        oneByOne.appendPlainText(ToQt(line));
    EXPECT_EQ(form->Memo1->blockCount(), oneByOne.blockCount());
    EXPECT_EQ(FromQt(form->Memo1->toPlainText()), FromQt(oneByOne.toPlainText()));

    // An empty line added to an empty memo leaves it empty, as it did line by
    // line; the line after it takes the first paragraph.
    form->MemoClear();
    form->MemoAdd("");
    form->MemoAdd("a");
    form->MemoAdd("b");
    form->MemoDeleteLast();
    EXPECT_EQ(FromQt(form->Memo1->toPlainText()), "a");
    EXPECT_EQ(form->Memo1->blockCount(), 1);
}

TEST_F(OperationsGuiTest, ExportSaveDialogOpensOverTheWholeMemo)
{
    reader.SetVersion("32");
    reader.SetPassages(sim::SamplePassages(3000, 3));
    MemoAtDialogs boxes(*form->Memo1);
    Click("Button3");

    const std::vector<std::string> lines = form->MemoLines();
    ASSERT_EQ(lines.size(), 3002u); // the closing lines are gone, as in the file
    EXPECT_TRUE(boxes.memoAtBox == Joined(lines))
        << "the memo showed " << std::count(boxes.memoAtBox.begin(), boxes.memoAtBox.end(), '\n') + 1 << " lines";
}

TEST_F(OperationsGuiTest, ErrorBoxOpensOverEveryLineShownBeforeTheFault)
{
    // 3000 passages of the known site 1234, then one of another site, whose
    // comparison with the second entry of the table fails.
    reader.SetVersion("33");
    SiteCodeTable[0] = "01234";
    SiteCodeTable[1] = "abc";
    std::vector<sim::Passage> passages(3000, sim::Passage{8, 15, 12, 3, "0123456789"});
    passages.push_back({9, 30, 12, 3, "0999956789"});
    reader.SetPassages(passages);
    MemoAtDialogs boxes(*form->Memo1);
    Click("Button2");

    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_NE(boxes.errors[0].find("abc"), std::string::npos) << boxes.errors[0];
    const std::vector<std::string> lines = form->MemoLines();
    // Every passage before the fault, then the line that says why it stopped.
    ASSERT_EQ(lines.size(), 3003u);
    EXPECT_EQ(lines[3001], "08:15-12/03-0123456789");
    EXPECT_NE(lines.back().find("abc"), std::string::npos) << lines.back();
    EXPECT_TRUE(boxes.memoAtBox == Joined(lines))
        << "the memo showed " << std::count(boxes.memoAtBox.begin(), boxes.memoAtBox.end(), '\n') + 1 << " of "
        << lines.size() << " lines";
}

} // namespace
} // namespace brindor::test
