// The export of the passages to a dated file, and the clearing of the
// reader's memory.

#include "operations/ExportFiles.h"
#include "operations/OperationsFixture.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;

// Ends every line with CR LF, the last one included, so an empty vector gives an empty string and
// {"a", ""} gives "a\r\n\r\n"; the expected file bytes are built this way and compared with what
// the export wrote.
std::string Crlf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The files of a folder other than `except`, by name.
std::vector<std::string> OtherFiles(const fs::path& folder, const std::string& except)
{
    std::vector<std::string> names;
    // Only the names are compared, against an empty or one-name vector, so the unspecified order
    // of directory_iterator does not matter; passing "" as `except` lists every file, since no
    // entry has an empty name.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != except)
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// The using-declarations make these protected members public, so the case lambdas below, which get
// an ExportTest&, can set the listing, the port, the byte limit and the view.
class ExportTest : public OperationsTest {
public:
    using OperationsTest::ops;
    using OperationsTest::port;
    using OperationsTest::SetListing;
    using OperationsTest::view;

protected:
    // With the raw copy on, the readout also leaves kRawCopyFileName in the folder, which is why
    // the checks on leftover files skip that name.
    ExportTest() { view.rawCopy = true; }

    // The name the save dialog proposes on the fixture's clock, as the request test shows: styl,
    // then day, month and two-digit year.
    std::string Target() const { return dir.File("styl241223.dat"); }
    // Queues one answer for the save dialog; a test that queues none gets a cancelled dialog, as
    // CancelKeepsTheShortenedMemo and ProposedNameFollowsTheDay rely on.
    void ChooseTarget(const std::string& path) { dialogs.saveAnswers.push_back(path); }
};

// ---------------------------------------------------------------------------
// The exported text
// ---------------------------------------------------------------------------

struct ExportCase {
    const char* name;
    // The bytes the fake port gives back to W, including the optional echoed W, byte 5 and byte 3.
    std::string listing;
    // Both the file's lines and the memo's lines, since each case checks the two against the same
    // vector.
    std::vector<std::string> fileLines;
};

// Lets the parameterised tests print a case by its name in failure output.
std::ostream& operator<<(std::ostream& out, const ExportCase& c)
{
    return out << c.name;
}

// The count line the readout shows after one passage; it only stays in the file when more text
// follows the byte 3 that produced it.
const std::string kCount1 = std::string("1") + kCountLineSuffix;

// Each passage is F, HHMM, DDMM, badge, F: "F0815120312345678F" gives "08:15-12/03-12345678". A
// final byte 3 produces a count line that the export drops, while an earlier one keeps its count,
// and a silent reader leaves only the begin line.
const ExportCase kExportCases[] = {
    {"NormalListingDropsItsCount",
     "W\x05"
     "F0815120312345678F"
     "F0916120322F\x03",
     {kBeginLine, kListingStartLine, "08:15-12/03-12345678", "09:16-12/03-22"}},
    {"EmptyMemory", "W\x05\x03", {kBeginLine, kListingStartLine}},
    {"MissingByte3KeepsTheLastPassage",
     "\x05"
     "F0815120312345678F"
     "F0916120322F",
     {kBeginLine, kListingStartLine, "08:15-12/03-12345678", "09:16-12/03-22"}},
    {"TwoBytes3KeepTheFirstCount",
     "F0815120311F\x03"
     "F0916120322F\x03",
     {kBeginLine, "08:15-12/03-11", kCount1, "09:16-12/03-22"}},
    {"CountFollowedByListingStartKeepsBoth",
     "F0815120311F\x03\x05",
     {kBeginLine, "08:15-12/03-11", kCount1, kListingStartLine}},
    {"SilentReaderKeepsTheFirstLine", "", {kBeginLine}},
};

class ExportTextTest : public ExportTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTextTest, FileHoldsThePassageLinesWithCrlf)
{
    SetListing(GetParam().listing);
    ChooseTarget(Target());
    ops.ExportPassages();
    // Hex dumps make a mismatch show the exact bytes, CR LF and Latin-1 characters included.
    EXPECT_EQ(HexDump(TempDir::ReadBytes(Target())), HexDump(Crlf(GetParam().fileLines)));
    EXPECT_EQ(view.memo, GetParam().fileLines);
}

INSTANTIATE_TEST_SUITE_P(Export, ExportTextTest, ::testing::ValuesIn(kExportCases), CaseName());

TEST_F(ExportTest, NormalListingFileIsByteForByte)
{
    // One passage ending in byte 3, so the file has no count line.
    SetListing("W\x05"
               "F0815120312345678F\x03");
    ChooseTarget(Target());
    ops.ExportPassages();
    // The literal is split after \xE9 because 'b' is a hex digit and would otherwise join the
    // escape; the same holds for 'e' and 'c' in the messages below.
    EXPECT_EQ(TempDir::ReadBytes(Target()), "---D\xE9"
                                            "but de transmission---\r\n"
                                            "Lecture m\xE9moire XK40\r\n"
                                            "08:15-12/03-12345678\r\n");
}

// ---------------------------------------------------------------------------
// The steps around the file
// ---------------------------------------------------------------------------

TEST_F(ExportTest, AsksForTheDatedNameThenReportsAndOffersTheClearing)
{
    // No echoed W before byte 5; the readout still takes the listing.
    SetListing("\x05"
               "F0815120312345678F\x03");
    ChooseTarget(Target());
    dialogs.confirmAnswers.push_back(true);
    ops.ExportPassages();

    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    const SaveFileRequest& request = dialogs.saveRequests[0];
    EXPECT_EQ(request.title, "Export passages secours");
    EXPECT_EQ(request.filterName, "Fichiers secours (styl*.dat)");
    EXPECT_EQ(request.filterPattern, "styl*.dat");
    EXPECT_EQ(request.proposedName, "styl241223.dat");
    EXPECT_EQ(request.defaultSuffix, "dat");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0], kExportDone);
    EXPECT_EQ(dialogs.messages[1].rfind(kClearedMessage, 0), 0u);
    EXPECT_EQ(dialogs.confirmations, (std::vector<std::string>{kClearQuestion}));
    // After Oui the reader is identified and read again: CW goes only to the
    // reader whose listing was saved.
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT", "IL", "IR", "W", "CT", "IL", "IR", "W", "CW"}));
    EXPECT_EQ(port.readCounts.back(), 1);
    EXPECT_EQ(view.CurrentPage(), kPageMain);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ExportTest, KeepingTheMemoryStaysOnTheListing)
{
    SetListing("\x05"
               "F0815120312345678F\x03");
    ChooseTarget(Target());
    // Non: nothing after the W, and the listing stays on screen.
    dialogs.confirmAnswers.push_back(false);
    ops.ExportPassages();
    EXPECT_EQ(port.Commands().back(), "W");
    EXPECT_EQ(view.CurrentPage(), kPageMemo);
}

TEST_F(ExportTest, CancelKeepsTheShortenedMemoAndTheReadersMemory)
{
    SetListing("\x05"
               "F0815120312345678F\x03");
    // No save answer queued, so the dialog is cancelled: the memo has already lost its count line,
    // no export file is made and neither message nor question follows.
    ops.ExportPassages();
    EXPECT_EQ(view.memo, (std::vector<std::string>{kBeginLine, kListingStartLine, "08:15-12/03-12345678"}));
    EXPECT_EQ(view.CurrentPage(), kPageMemo);
    EXPECT_EQ(port.Commands().back(), "W");
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(dialogs.confirmations.empty());
    EXPECT_EQ(OtherFiles(dir.Path(), kRawCopyFileName), std::vector<std::string>{});
}

TEST_F(ExportTest, ProposedNameFollowsTheDay)
{
    // Only the clock changes between the two calls; both dialogs are cancelled, so just the
    // proposed names are recorded, 8 December 2025 giving styl081225.dat.
    clock.now = MakeLocalTime(2025, 12, 8, 9, 0, 0);
    ops.ExportPassages();
    clock.now = MakeLocalTime(2025, 12, 9, 9, 0, 0);
    ops.ExportPassages();
    ASSERT_EQ(dialogs.saveRequests.size(), 2u);
    EXPECT_EQ(dialogs.saveRequests[0].proposedName, "styl081225.dat");
    EXPECT_EQ(dialogs.saveRequests[1].proposedName, "styl091225.dat");
}

// ---------------------------------------------------------------------------
// Incomplete listings: saved, never cleared
// ---------------------------------------------------------------------------

// A passage that did not arrive would be lost for good by a clearing: after
// any listing that is not complete the export saves what arrived, says why
// the listing is incomplete and that the reader's memory was kept, and does
// not offer the clearing.
struct IncompleteCase {
    const char* name;
    // Prepares the port, listing or view so that the readout ends incomplete.
    std::function<void(ExportTest&)> setup;
    std::vector<std::string> fileLines;
    std::string reason;
    // Picks which of the two dialog lists must hold the single message; the other must stay empty.
    bool errorBox; // an error stopped the readout: the error box tells it
};

std::ostream& operator<<(std::ostream& out, const IncompleteCase& c)
{
    return out << c.name;
}

// 38 bytes: byte 5, three 12-byte passages and byte 3.
const std::string kThreePassages = "\x05"
                                   "F0815120311F"
                                   "F0916120322F"
                                   "F1017120333F\x03";

class IncompleteExportTest : public ExportTest, public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(IncompleteExportTest, SavesWhatArrivedAndKeepsTheReadersMemory)
{
    GetParam().setup(*this);
    ChooseTarget(Target());
    dialogs.confirmAnswers.push_back(true);
    // An incomplete export reports through the dialogs, not by an error, so ErrorOf gives "".
    EXPECT_EQ(ErrorOf([&] { ops.ExportPassages(); }), "");

    EXPECT_EQ(HexDump(TempDir::ReadBytes(Target())), HexDump(Crlf(GetParam().fileLines)));
    EXPECT_EQ(view.memo, GetParam().fileLines);
    const std::string told = kExportIncompletePrefix + GetParam().reason + kExportIncompleteSuffix;
    EXPECT_EQ(GetParam().errorBox ? dialogs.errors : dialogs.messages, std::vector<std::string>{told});
    // The message goes to exactly one box, never to both.
    EXPECT_TRUE((GetParam().errorBox ? dialogs.messages : dialogs.errors).empty());
    EXPECT_TRUE(dialogs.confirmations.empty()) << "the clearing is not offered";
    const auto commands = port.Commands();
    // No CW at all, since the clearing is never offered after an incomplete listing.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CW"), 0);
    EXPECT_EQ(view.CurrentPage(), kPageMemo);
}

INSTANTIATE_TEST_SUITE_P(
    Export, IncompleteExportTest,
    ::testing::Values(IncompleteCase{"ReaderPausedMidListing",
                                     [](ExportTest& fixture) {
                                         // No byte 3 at the end, so the readout ends on silence
                                         // and the reason is kIncompleteNoEnd.
                                         fixture.SetListing("\x05"
                                                            "F0815120311F"
                                                            "F0916120322F");
                                     },
                                     {kBeginLine, kListingStartLine, "08:15-12/03-11", "09:16-12/03-22"},
                                     kIncompleteNoEnd,
                                     false},
                      IncompleteCase{"NothingAnswersTheDump",
                                     [](ExportTest& fixture) { fixture.SetListing(""); },
                                     {kBeginLine},
                                     kIncompleteNoEnd,
                                     false},
                      IncompleteCase{"NoiseInTheListing",
                                     [](ExportTest& fixture) {
                                         // A '{' where a digit goes: the line is still shown as
                                         // received, and the reason becomes kIncompleteUnreadable.
                                         fixture.SetListing("\x05"
                                                            "F{815120311F"
                                                            "F0916120322F\x03");
                                     },
                                     {kBeginLine, kListingStartLine, "{8:15-12/03-11", "09:16-12/03-22"},
                                     kIncompleteUnreadable,
                                     false},
                      IncompleteCase{"PortErrorMidListing",
                                     [](ExportTest& fixture) {
                                         fixture.SetListing(kThreePassages);
                                         // The fake port fails after 45 bytes; the expected file
                                         // keeps the first two passages only, and the error box
                                         // gives the port's message as the reason.
                                         fixture.port.failAfter = 2 + 6 + 7 + 30;
                                     },
                                     {kBeginLine, kListingStartLine, "08:15-12/03-11", "09:16-12/03-22"},
                                     "Erreur de lecture du port",
                                     true},
                      IncompleteCase{"EndlessListing",
                                     [](ExportTest& fixture) {
                                         // The port repeats the same 12-byte passage without end
                                         // and no byte 5 arrives, so the file has no listing start
                                         // line; the 30-byte limit ends the readout with three
                                         // copies in the file.
                                         fixture.port.endless = [] { return std::string("F0815120311F"); };
                                         fixture.ops.SetReadoutByteLimit(30);
                                     },
                                     {kBeginLine, "08:15-12/03-11", "08:15-12/03-11", "08:15-12/03-11"},
                                     kIncompleteEndless,
                                     true},
                      IncompleteCase{"OperatorCancelled",
                                     [](ExportTest& fixture) {
                                         fixture.SetListing(kThreePassages);
                                         // Reads of at most 20 bytes split the 38-byte listing, so
                                         // the cancel after the first progress step stops it with
                                         // one passage received.
                                         fixture.port.maxPerRead = 20;
                                         fixture.view.cancelAfterProgress = 1;
                                     },
                                     {kBeginLine, kListingStartLine, "08:15-12/03-11"},
                                     kIncompleteCancelled,
                                     false}),
    CaseName());

// The save dialog gets no answer here: with nothing saved, the port error of the readout comes out
// as the operation's error rather than a message.
TEST_F(ExportTest, CancelledDialogAfterAReadoutErrorShowsTheError)
{
    SetListing(kThreePassages);
    port.failAfter = 2 + 6 + 7 + 30;
    EXPECT_EQ(ErrorOf([&] { ops.ExportPassages(); }), port.unplugMessage);
    EXPECT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_TRUE(dialogs.confirmations.empty());
}

// ---------------------------------------------------------------------------
// Saving failures: an older file is never lost, nothing is cleared
// ---------------------------------------------------------------------------

class ExportFailureTest : public ExportTest {
protected:
    ExportFailureTest()
    {
        // A Oui is queued, so an export that wrongly went on to offer the clearing would be seen
        // by the checks in FailedExport.
        SetListing("\x05"
                   "F0815120312345678F\x03");
        dialogs.confirmAnswers.push_back(true);
    }

    // The failure's message, after checking what a failed save must leave.
    std::string FailedExport(const std::string& target)
    {
        // Every failure path must leave no message, no question, W as the last command and the
        // memo on screen.
        ChooseTarget(target);
        const std::string error = ErrorOf([&] { ops.ExportPassages(); });
        EXPECT_TRUE(dialogs.messages.empty()) << "no \"Exportation termin\xE9"
                                                 "e\"";
        EXPECT_TRUE(dialogs.confirmations.empty());
        EXPECT_EQ(port.Commands().back(), "W") << "the reader is not cleared";
        EXPECT_EQ(view.CurrentPage(), kPageMemo);
        return error;
    }
};

TEST_F(ExportFailureTest, FolderThatDoesNotExist)
{
    // The folder is missing, so the file cannot be created; the message quotes the full path.
    const std::string target = dir.File("missing/styl241223.dat");
    EXPECT_EQ(FailedExport(target), "Impossible de cr\xE9"
                                    "er le fichier \"" +
                                        target +
                                        "\". Le fichier sp\xE9"
                                        "cifi\xE9 est introuvable");
}

TEST_F(ExportFailureTest, ReadOnlyFileIsRefusedAndKept)
{
    TempDir::WriteBytes(Target(), "older export");
    // Owner and group may read but nobody may write, so opening the file for writing is refused
    // and its content must survive.
    fs::permissions(Target(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(FailedExport(Target()), "Impossible de cr\xE9"
                                      "er le fichier \"" +
                                          Target() + "\". Acc\xE8s au fichier refus\xE9");
    EXPECT_EQ(TempDir::ReadBytes(Target()), "older export");
}

TEST_F(ExportFailureTest, FolderChosenAsTheFile)
{
    // A folder stands at the target path, so it cannot be opened as a file.
    fs::create_directory(Target());
    EXPECT_EQ(FailedExport(Target()), "Impossible de cr\xE9"
                                      "er le fichier \"" +
                                          Target() + "\". C'est un dossier");
}

// A file-size limit makes the write fail part-way, as a full disk would.
TEST_F(ExportFailureTest, WriteErrorLeavesTheOlderFileWhole)
{
    TempDir::WriteBytes(Target(), "older export");
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // SIGXFSZ is ignored so that going past the limit makes the write fail with an error instead
    // of ending the test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // 40 bytes is below the 73 the file needs (29, 22 and 22 bytes for its three lines), so the
    // write fails part-way.
    limited.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // FailedExport uses only EXPECT checks, so control always gets back here and the limit and
    // handler are restored.
    const std::string error = FailedExport(Target());
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(error, "Erreur d'\xE9"
                     "criture dans le flux");
    EXPECT_EQ(TempDir::ReadBytes(Target()), "older export");
    // Only the old export is left beside the raw copy, so the partial write went to a file that
    // was removed.
    EXPECT_EQ(OtherFiles(dir.Path(), kRawCopyFileName), std::vector<std::string>{"styl241223.dat"})
        << "no temporary file is left behind";
}

TEST(SaveLinesCrlf, ReplacesAnOlderFileKeepingItsPermissions)
{
    TempDir dir;
    const std::string target = dir.File("styl.dat");
    // The old content is longer than the new one, so a file left with the old tail would fail the
    // byte comparison.
    TempDir::WriteBytes(target, "a much longer older export that must not leave a tail");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    fs::permissions(target, mode);
    // An empty line becomes a bare CR LF, and byte E9 is written as it is.
    SaveLinesCrlf(target, {"a", "", "\xE9"});
    EXPECT_EQ(TempDir::ReadBytes(target), "a\r\n\r\n\xE9\r\n");
    // The replaced file keeps the mode set above, others_read included.
    EXPECT_EQ(fs::status(target).permissions(), mode);
    EXPECT_EQ(OtherFiles(dir.Path(), ""), std::vector<std::string>{"styl.dat"});
}

// A name as long as the folder allows is a valid export name, new or
// replaced, whatever the temporary file beside it is called.
TEST(SaveLinesCrlf, LongestNameTheFolderAllowsIsSaved)
{
    TempDir dir;
    // The longest file name the folder allows; ASSERT_GT keeps the subtraction of 8 below from
    // wrapping.
    const long nameMax = pathconf(dir.Path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 8);
    // "styl", n - 8 x's and ".dat" make exactly n characters, with n capped at 255; for 255 that
    // is 247 x's.
    const std::string name = "styl" + std::string(static_cast<std::size_t>(std::min(nameMax, 255L)) - 8, 'x') + ".dat";
    const std::string target = dir.File(name);
    // The first pass creates the file and the second replaces it, so both paths must cope with a
    // name of the maximum length.
    for (const char* line : {"first", "second"}) {
        SCOPED_TRACE(line);
        SaveLinesCrlf(target, {line});
        EXPECT_EQ(TempDir::ReadBytes(target), std::string(line) + "\r\n");
    }
    EXPECT_EQ(OtherFiles(dir.Path(), ""), std::vector<std::string>{name});
}

// Choosing a symbolic link exports into the file it points to, as writing
// to that name does; the link stays a link.
TEST(SaveLinesCrlf, SymbolicLinkIsFollowed)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string linked = elsewhere.File("exports.dat");
    TempDir::WriteBytes(linked, "older export");
    const std::string link = dir.File("styl.dat");
    fs::create_symlink(linked, link);

    // Writing through the link must change the target in the other folder and leave no file beside
    // either.
    SaveLinesCrlf(link, {"a"});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(TempDir::ReadBytes(linked), "a\r\n");
    EXPECT_EQ(OtherFiles(elsewhere.Path(), ""), std::vector<std::string>{"exports.dat"});
    EXPECT_EQ(OtherFiles(dir.Path(), ""), std::vector<std::string>{"styl.dat"});
}

TEST(SaveLinesCrlf, RelativeNameIsReportedWithItsFullPath)
{
    TempDir dir;
    CurrentDirGuard cwd(dir.Path());
    try {
        // A relative name under the current directory, whose folder does not exist.
        SaveLinesCrlf("missing/styl.dat", {"a"});
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The message gives the name resolved against the current directory, not as passed.
        EXPECT_EQ(e.Message(), "Impossible de cr\xE9"
                               "er le fichier \"" +
                                   (fs::current_path() / "missing/styl.dat").string() +
                                   "\". Le fichier sp\xE9"
                                   "cifi\xE9 est introuvable");
    }
}

// ---------------------------------------------------------------------------
// Clearing
// ---------------------------------------------------------------------------

struct ClearCase {
    const char* name;
    // Whether the session is connected before ClearMemory is called.
    bool portOpen;
    // The answer given to the clearing question.
    bool answer;
    // Every command the port must see, in order.
    std::vector<std::string> commands;
};

std::ostream& operator<<(std::ostream& out, const ClearCase& c)
{
    return out << c.name;
}

// Opening the port first changes nothing: each case still starts with CT, IL, IR, and only Oui
// adds the second readout and CW.
const ClearCase kClearCases[] = {
    // The memory is read (and archived) first, identified again and read
    // again after Oui, whether the port was open or not.
    {"OuiReadsThenClears", false, true, {"CT", "IL", "IR", "W", "CT", "IL", "IR", "W", "CW"}},
    {"OuiOnOpenPortReadsThenClears", true, true, {"CT", "IL", "IR", "W", "CT", "IL", "IR", "W", "CW"}},
    // Non, and a box closed any other way, sends no CW.
    {"NonReadsOnly", false, false, {"CT", "IL", "IR", "W"}},
    {"NonOnOpenPortReadsOnly", true, false, {"CT", "IL", "IR", "W"}},
};

class ClearTest : public OperationsTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearTest, ClearsOnlyOnOui)
{
    const ClearCase& c = GetParam();
    if (c.portOpen) {
        session.ConnectReader();
        // Drops the commands of the earlier connection, so Commands() holds only what ClearMemory
        // sent.
        port.written.clear();
    }
    SetListing("\x05"
               "F0815120312345678F\x03");
    dialogs.confirmAnswers.push_back(c.answer);
    const ClearingResult result = ops.ClearMemory();
    ASSERT_EQ(dialogs.confirmations.size(), 1u);
    // The question tells how many passages go.
    EXPECT_NE(dialogs.confirmations[0].find("1 passage(s)"), std::string::npos);
    EXPECT_NE(dialogs.confirmations[0].find(kClearQuestion), std::string::npos);
    EXPECT_EQ(port.Commands(), c.commands);
    EXPECT_EQ(result.outcome, c.answer ? ClearingOutcome::Cleared : ClearingOutcome::Declined);
    // Oui brings one message after the clearing; Non brings none.
    EXPECT_EQ(dialogs.messages.size(), c.answer ? 1u : 0u);
    EXPECT_EQ(view.CurrentPage(), kPageMemo);
}

INSTANTIATE_TEST_SUITE_P(Clearing, ClearTest, ::testing::ValuesIn(kClearCases), CaseName());

// The clearing reads the memory first: a reader that answers nothing gives
// no listing, and nothing is cleared nor asked.
TEST_F(OperationsTest, ClearingASilentReaderIsRefusedWithoutAQuestion)
{
    dialogs.confirmAnswers.push_back(true);
    // An empty reply to W makes the listing incomplete, so the refusal gives kIncompleteNoEnd as
    // its reason.
    EXPECT_EQ(ErrorOf([&] { ops.ClearMemory(); }), ClearingRefusedMessage(kIncompleteNoEnd));
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT", "IL", "IR", "W"}));
    EXPECT_TRUE(dialogs.confirmations.empty());
}

// A reader that does not answer CW: the clearing is not confirmed, and says so.
TEST_F(OperationsTest, UnansweredClearingIsNotConfirmed)
{
    SetListing("\x05"
               "F0815120312345678F\x03");
    // Without a reply set up for CW, the reader stays silent after the clearing frame.
    port.replies.erase(ReaderFrame("CW"));
    dialogs.confirmAnswers.push_back(true);
    EXPECT_EQ(ErrorOf([&] { ops.ClearMemory(); }), kClearingUnconfirmed);
    // CW did go out; only its answer is missing, hence kClearingUnconfirmed and no message of
    // success.
    EXPECT_EQ(port.Commands().back(), "CW");
    EXPECT_TRUE(dialogs.messages.empty());
}

// Another reader put on the cable while the question was open: its memory is
// not the listing read, and CW is not sent.
TEST_F(OperationsTest, ClearingAfterTheReaderChangedIsRefused)
{
    SetListing("\x05"
               "F0815120312345678F\x03");
    dialogs.confirmAnswers.push_back(true);
    // Runs while the question is open: the listing read again after Oui differs from the one the
    // operator was asked about.
    dialogs.onConfirm = [&] {
        SetListing("\x05"
                   "F0916120399999999F\x03");
    };
    EXPECT_EQ(ErrorOf([&] { ops.ClearMemory(); }), kClearingListingChanged);
    // The second readout took place, but no CW follows it.
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT", "IL", "IR", "W", "CT", "IL", "IR", "W"}));
}

} // namespace
} // namespace brindor::test
