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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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

TEST_F(OperationsGuiTest, ClosingDuringAnExchangeWaitsForItsEnd)
{
    reader.SetVersion("32");
    reader.SetPassages({{8, 15, 12, 3, "12345678"}});
    QTimer::singleShot(0, form.get(), [&] { form->close(); });
    Click("Button2");

    EXPECT_TRUE(form->isVisible()); // not closed in the middle of the readout
    EXPECT_NE(MemoText().find("---Fin de transmission---"), std::string::npos);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible()); // the close request is honoured afterwards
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
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Exportation termin\xE9"
                                                         "e"});
    EXPECT_EQ(reader.Frames().back(), ReaderFrame("CW"));
    EXPECT_TRUE(reader.Listing().empty());
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
}

TEST_F(OperationsGuiTest, ClearButtonAnsweredNonOpensNothing)
{
    dialogs.confirmAnswers.push_back(false);
    Click("Button5");
    EXPECT_EQ(dialogs.confirmations, std::vector<std::string>{"Vider la m\xE9moire du lecteur ?"});
    EXPECT_TRUE(reader.Frames().empty());
    EXPECT_FALSE(form->comsec.Connected());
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
    EXPECT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(SiteCodeTable[1], "00567");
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
    ASSERT_EQ(lines.size(), 3002u);
    EXPECT_EQ(lines.back(), "08:15-12/03-0123456789");
    EXPECT_TRUE(boxes.memoAtBox == Joined(lines))
        << "the memo showed " << std::count(boxes.memoAtBox.begin(), boxes.memoAtBox.end(), '\n') + 1 << " of "
        << lines.size() << " lines";
}

} // namespace
} // namespace brindor::test
