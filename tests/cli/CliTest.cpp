// brindor-cli end to end against the simulated reader on a pseudo-terminal:
// each command's output, files and exit code, the clearing rules, the
// archive, and Ctrl-C. Most cases run the command line in this process
// (RunCli); Ctrl-C is also sent for real to the built program.

#include "cli/Cli.h"
#include "archive/ListingArchive.h"
#include "base/Helpers.h"
#include "base/Win1252.h"
#include "crypto/SiteCodes.h"
#include "link/ReaderSession.h"
#include "operations/ReaderOperations.h"
#include "sim/SimulatedReader.h"
#include "support/SimCases.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;
using cli::RunCli;

// The export file of a complete listing of these passages, as the window
// writes it.
std::string ExportFileOf(const std::vector<sim::Passage>& passages)
{
    // Each line ends in CRLF, unlike the LF lines that read prints. Only the two header lines and
    // one line per passage are written, with no count line or end line. With an empty vector the
    // result is just the two header lines, which the second export after a clearing expects.
    std::string file = std::string(kBeginLine) + "\r\n" + kListingStartLine + "\r\n";
    for (const sim::Passage& p : passages)
        file += LineOf(p) + "\r\n";
    return file;
}

// Flushes first so that everything RunCli wrote through the FILE buffer is in the temporary file,
// and rewinds to read from the start. It then closes the file, so each stream can be read only
// once; Run calls it once for out and once for err.
std::string ReadAll(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns 0, at end of file or on error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// A plain substring search. An empty part always matches, so every caller passes a non-empty part.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The result of one in-process run. code stays -1 until Run stores what RunCli returned.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Every expectation streams the whole outcome on failure: the exit code, then stdout and stderr
// under their own markers. A failing case then shows everything the command printed.
std::ostream& operator<<(std::ostream& os, const Outcome& outcome)
{
    return os << "exit " << outcome.code << "\n--- stdout\n" << outcome.out << "--- stderr\n" << outcome.err;
}

// Each test gets a fresh program folder, a fresh working folder made current, a fake clock and a
// simulated reader that holds six sample passages. Global state (program path, site code table,
// interrupt flag) is reset on the way in and on the way out.
class CliTest : public ::testing::Test {
protected:
    CliTest()
    {
        // Points the program's own path into the temporary program folder, so lookups made beside
        // the program land in this test's folder and not in the build tree.
        SetProgramFilePathForTesting(program.File("brindor-cli"));
        // A portable copy: settings, site codes and archive beside the program.
        TempDir::WriteBytes(program.File("secours.ini"), "");
        // The site code table is global, so codes loaded by an earlier test would otherwise reach
        // this one. The interrupt flag is reset for the same reason: a RequestInterrupt left over
        // from an earlier test would stop the first command here.
        for (auto& entry : SiteCodeTable)
            entry.clear();
        cli::ResetInterrupt();
        // Version 32 is the default. Tests that need the version 33 behaviour (site codes in sync,
        // badge decoding) set it themselves before running.
        reader.SetVersion("32");
        reader.SetPassages(passages);
    }
    // Undoes the process-wide settings made in the constructor, so the order in which tests run
    // does not matter.
    ~CliTest() override
    {
        SetProgramFilePathForTesting("");
        for (auto& entry : SiteCodeTable)
            entry.clear();
        cli::ResetInterrupt();
    }

    // Runs brindor-cli with `args` and the simulated reader's port; `input`
    // is what standard input holds, a terminal when `terminal`.
    Outcome Run(std::vector<std::string> args, const std::string& input = {}, bool terminal = false)
    {
        // argv[0] is the program name. The test's own arguments follow it unchanged.
        args.insert(args.begin(), "brindor-cli");
        // The port goes last, after whatever options the test gave. Tests that must not open the
        // reader clear withPort instead.
        if (withPort) {
            args.push_back("--port");
            args.push_back(reader.SlavePath());
        }
        // Three anonymous temporary files take the place of the standard streams. Standard input
        // is filled with `input` and rewound, so RunCli reads it from the first byte.
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::FILE* in = std::tmpfile();
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        cli::Environment environment;
        environment.out = out;
        environment.err = err;
        environment.in = in;
        // Decides whether a clearing can be confirmed by a question on standard input, or needs
        // --yes.
        environment.inIsTerminal = terminal;
        // The locale charset is fixed so that messages come out as UTF-8 whatever the host's
        // locale is. This lets the UTF-8 literals in the tests match byte for byte.
        environment.localeCharset = "UTF-8";
        Outcome outcome;
        // RunCli runs synchronously in this process and talks to the simulated reader through its
        // pseudo-terminal.
        outcome.code = RunCli(args, environment);
        // ReadAll closes out and err. Only in is closed here.
        outcome.out = ReadAll(out);
        outcome.err = ReadAll(err);
        std::fclose(in);
        return outcome;
    }

    // Counts the CW frames in the reader's log of received frames. The tests read zero as "the
    // memory was never cleared".
    std::size_t ClearFrames() const
    {
        const std::vector<std::string> frames = reader.Frames();
        return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), ReaderFrame("CW")));
    }

    // The archive lives beside the program, not in the working folder, so it outlasts the current
    // directory.
    std::string ArchiveFile() const { return program.File(kArchiveFileName); }

    TempDir program; // the program's folder: settings, site codes, archive
    TempDir work;    // the current folder
    // Declared after work because it is built from work.Path(). Members are constructed in
    // declaration order, so moving it above work would pass the path of a folder not yet made.
    CurrentDirGuard cwd{work.Path()};
    FakeClock clock; // Sunday 24 December 2023 14:30:05
    // Six passages, which is the count the read, export and clearing tests expect.
    std::vector<sim::Passage> passages = sim::SamplePassages(6, 11);
    sim::SimulatedReader reader;
    // When true, Run appends --port with the simulated reader's path.
    bool withPort = true;
};

// ---------------------------------------------------------------------------
// ports, identify, read
// ---------------------------------------------------------------------------

TEST_F(CliTest, PortsListsTheSerialPortsWithTheirDescriptions)
{
    // ports lists what the system offers. The environment variable adds the simulated port so that
    // it appears with a known description. The variable is process-wide, so it is removed right
    // after both runs.
    withPort = false;
    ::setenv("BRINDOR_EXTRA_PORTS", reader.SlavePath().c_str(), 1);
    const Outcome text = Run({"ports"});
    const Outcome json = Run({"ports", "--json"});
    ::unsetenv("BRINDOR_EXTRA_PORTS");

    EXPECT_EQ(text.code, cli::kExitOk) << text;
    // The leading "\n" on both sides means the match must start a line, whether or not it is the
    // first line. The trailing "\n" means it must also end the line.
    EXPECT_TRUE(Contains("\n" + text.out, "\n" + reader.SlavePath() + " – port supplémentaire\n")) << text;
    ASSERT_EQ(json.code, cli::kExitOk) << json;
    const auto parsed = nlohmann::json::parse(json.out);
    bool found = false;
    // Other, real ports may be listed too, so the check succeeds if any one entry matches both the
    // name and the description.
    for (const auto& port : parsed.at("ports"))
        found = found || (port.at("name") == reader.SlavePath() && port.at("description") == "port supplémentaire");
    EXPECT_TRUE(found) << json;
}

TEST_F(CliTest, IdentifyPrintsTheVersion)
{
    // identify sends exactly these three frames, in this order, and reads no listing.
    reader.SetVersion("33");
    const Outcome outcome = Run({"identify"});
    EXPECT_EQ(outcome.code, cli::kExitOk) << outcome;
    EXPECT_EQ(outcome.out, "33\n");
    EXPECT_EQ(reader.Frames(), (std::vector<std::string>{ReaderFrame("CT"), ReaderFrame("IL"), ReaderFrame("IR")}));
}

// One way for the link to fail, with the message it must produce on standard error.
struct LinkCase {
    std::string name;
    sim::Fault fault;
    std::string message; // UTF-8, as shown
};

// Named in test listings by its name alone.
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliLinkTest : public CliTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(CliLinkTest, NoReaderGivesTheWindowsMessageAndCode3)
{
    // With the reader silent, or answering as something else, nothing goes to stdout. stderr gets
    // the message and the hint to run ports. No archive file is created, since nothing was read.
    reader.SetFault(GetParam().fault);
    const Outcome outcome = Run({"read"});
    EXPECT_EQ(outcome.code, cli::kExitLink) << outcome;
    EXPECT_TRUE(outcome.out.empty()) << outcome;
    EXPECT_TRUE(Contains(outcome.err, "brindor-cli : " + GetParam().message + ".\n")) << outcome;
    EXPECT_TRUE(Contains(outcome.err, "brindor-cli ports")) << outcome; // what to do
    EXPECT_FALSE(fs::exists(ArchiveFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliLinkTest,
    ::testing::Values(
        LinkCase{"Silent", sim::Fault::Silent,
                 "Problème de communication avec le périphérique, vérifiez les paramètres de la liaison série"},
        LinkCase{"NotAnXK40", sim::Fault::NotXK40,
                 "Le périphérique n'est pas un lecteur de secours - Liaison abandonnée"}),
    [](const ::testing::TestParamInfo<LinkCase>& entry) { return entry.param.name; });

// A path in the empty working folder that was never created. The message comes in English from the
// layer that opens the port.
TEST_F(CliTest, MissingPortGivesCode3)
{
    withPort = false;
    const Outcome outcome = Run({"identify", "--port", work.File("no-such-port")});
    EXPECT_EQ(outcome.code, cli::kExitLink) << outcome;
    EXPECT_TRUE(Contains(outcome.err, "Unable to open com port")) << outcome;
}

// Compared through HexDump so that a mismatch shows the exact cp1252 bytes. The expected layout
// is: begin line, start line, one line per passage, "6" with the count suffix, an empty line, then
// the end line, all with LF.
TEST_F(CliTest, ReadPrintsTheMemoLinesKeepsTheRawBytesAndArchivesTheListing)
{
    const Outcome cp1252 = Run({"read", "--encoding", "cp1252", "--raw", "raw.bin"});
    ASSERT_EQ(cp1252.code, cli::kExitOk) << cp1252;
    std::string expected = std::string(kBeginLine) + "\n" + kListingStartLine + "\n";
    for (const sim::Passage& p : passages)
        expected += LineOf(p) + "\n";
    expected += "6" + std::string(kCountLineSuffix) + "\n\n" + kEndLine + "\n";
    EXPECT_EQ(HexDump(cp1252.out), HexDump(expected));
    // The raw file holds the reply exactly as received: the two leading bytes and the trailing
    // byte around the listing.
    EXPECT_EQ(HexDump(TempDir::ReadBytes(work.File("raw.bin"))), HexDump("W\x05" + sim::ListingOf(passages) + "\x03"));
    // secours.log is the window's; the command line keeps raw bytes only where asked.
    EXPECT_FALSE(fs::exists(work.File("secours.log")));

    // The first 30 bytes in UTF-8: the begin line takes 28 bytes, because "é" takes two, plus the
    // newline makes 29, and "L" of the next line makes 30.
    const Outcome utf8 = Run({"read", "--encoding", "utf8"});
    EXPECT_EQ(utf8.out.substr(0, 30), "---Début de transmission---\nL");

    // Two reads of an uncleared reader give two listings. The second adds nothing new, since the
    // reader still holds the same six passages.
    TListingArchive archive(ArchiveFile());
    const std::vector<ListingSummary> listings = archive.Listings();
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_TRUE(listings[0].complete);
    EXPECT_EQ(listings[0].passages, 6);
    EXPECT_EQ(listings[0].port, reader.SlavePath());
    EXPECT_EQ(listings[1].newPassages, 0);
}

TEST_F(CliTest, ReadAsJson)
{
    // archiveId is 1 because this is the first listing stored. lines[0] and lines[1] are the two
    // header lines, so the first passage is lines[2].
    const Outcome outcome = Run({"read", "--json"});
    ASSERT_EQ(outcome.code, cli::kExitOk) << outcome;
    const auto json = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(json.at("complete"), true);
    EXPECT_EQ(json.at("passages"), 6);
    EXPECT_EQ(json.at("archiveId"), 1);
    EXPECT_EQ(json.at("version"), "32");
    EXPECT_EQ(json.at("lines").at(0), "---Début de transmission---");
    EXPECT_EQ(json.at("lines").at(2), LineOf(passages[0]));
}

TEST_F(CliTest, IncompleteListingIsPrintedArchivedAndGivesCode4)
{
    // The reply lacks its trailing byte, so the listing is incomplete. The fifth passage is
    // checked rather than the sixth, because a listing without that byte may lose its last line.
    reader.SetReply("W", "W\x05" + sim::ListingOf(passages));
    const Outcome outcome = Run({"read"});
    EXPECT_EQ(outcome.code, cli::kExitIncomplete) << outcome;
    EXPECT_TRUE(Contains(outcome.out, LineOf(passages[4]) + "\n")) << outcome;
    EXPECT_TRUE(Contains(outcome.err, "Liste incomplète")) << outcome;
    TListingArchive archive(ArchiveFile());
    ASSERT_EQ(archive.Listings().size(), 1u);
    EXPECT_FALSE(archive.Listings()[0].complete);
}

// ---------------------------------------------------------------------------
// export and clear
// ---------------------------------------------------------------------------

TEST_F(CliTest, ExportWritesTheWindowsFileUnderItsDatedName)
{
    // The file name comes from the fake clock's date, 24/12/2023, giving styl241223.dat. The name
    // goes to stdout and the completion message to stderr. Without --clear no CW frame is sent.
    const Outcome outcome = Run({"export"});
    ASSERT_EQ(outcome.code, cli::kExitOk) << outcome;
    EXPECT_EQ(outcome.out, "styl241223.dat\n");
    EXPECT_TRUE(Contains(outcome.err, "Exportation terminée\n")) << outcome;
    EXPECT_EQ(HexDump(TempDir::ReadBytes(work.File("styl241223.dat"))), HexDump(ExportFileOf(passages)));
    EXPECT_EQ(ClearFrames(), 0u);
}

TEST_F(CliTest, ExportClearWithYesClearsACompleteListing)
{
    // The last frame is CW: the clearing comes only after the reading, the archiving and the file.
    // The next export then finds the reader empty and writes only the header lines.
    const Outcome outcome = Run({"export", "--clear", "--yes", "-o", "first.dat"});
    ASSERT_EQ(outcome.code, cli::kExitOk) << outcome;
    EXPECT_EQ(reader.Frames().back(), ReaderFrame("CW"));
    EXPECT_TRUE(Contains(outcome.err, "Mémoire du lecteur vidée : 6 passage(s)")) << outcome;
    EXPECT_EQ(HexDump(TempDir::ReadBytes(work.File("first.dat"))), HexDump(ExportFileOf(passages)));

    const Outcome next = Run({"export", "-o", "second.dat"});
    EXPECT_EQ(TempDir::ReadBytes(work.File("second.dat")), ExportFileOf({}));
}

TEST_F(CliTest, ExportClearIsRefusedOnAnIncompleteListing)
{
    // Even with --yes, an incomplete listing is not cleared. The export file is still written and
    // the exit code is 4.
    reader.SetReply("W", "W\x05" + sim::ListingOf(passages));
    const Outcome outcome = Run({"export", "--clear", "--yes"});
    EXPECT_EQ(outcome.code, cli::kExitIncomplete) << outcome;
    EXPECT_EQ(ClearFrames(), 0u);
    EXPECT_TRUE(Contains(outcome.err, "elle n'a pas été vidée")) << outcome;
    // The file is the window's export of that listing (which loses its last
    // line without the end byte).
    EXPECT_TRUE(fs::exists(work.File("styl241223.dat")));
}

TEST_F(CliTest, ClearingWithoutATerminalNeedsYes)
{
    // Standard input here is not a terminal and --yes is missing, so both forms are refused. They
    // are refused before any frame is sent and before the export file is made.
    for (const auto& args : {std::vector<std::string>{"clear"}, std::vector<std::string>{"export", "--clear"}}) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, cli::kExitUsage) << outcome;
        EXPECT_TRUE(Contains(outcome.err, "--yes")) << outcome;
    }
    EXPECT_TRUE(reader.Frames().empty());
    EXPECT_FALSE(fs::exists(work.File("styl241223.dat")));
}

TEST_F(CliTest, TerminalIsAskedBeforeClearing)
{
    // Answering "n" at the terminal still exits OK. The memory has already been read and archived,
    // but no CW is sent.
    const Outcome no = Run({"clear"}, "n\n", true);
    EXPECT_EQ(no.code, cli::kExitOk) << no;
    // The memory is read and archived first; the question says how much goes.
    EXPECT_TRUE(Contains(no.err, " passage(s), lus et enregistrés dans l'archive.")) << no;
    EXPECT_TRUE(Contains(no.err, "Vider la mémoire du lecteur ? [o/N] ")) << no;
    EXPECT_TRUE(Contains(no.err, "n'a pas été vidée")) << no;
    EXPECT_EQ(ClearFrames(), 0u);

    // "o" confirms, and CW is the last frame sent.
    const Outcome yes = Run({"export", "--clear"}, "o\n", true);
    EXPECT_EQ(yes.code, cli::kExitOk) << yes;
    EXPECT_EQ(reader.Frames().back(), ReaderFrame("CW"));
}

TEST_F(CliTest, ExistingExportFileIsReplacedOnlyWithYes)
{
    // A file already under the dated name stops the export with the file exit code. This happens
    // before the reader is touched, and the old content stays.
    TempDir::WriteBytes(work.File("styl241223.dat"), "earlier export");
    const Outcome refused = Run({"export"});
    EXPECT_EQ(refused.code, cli::kExitFile) << refused;
    EXPECT_TRUE(Contains(refused.err, "existe déjà")) << refused;
    EXPECT_TRUE(reader.Frames().empty()); // refused before the reader was read
    EXPECT_EQ(TempDir::ReadBytes(work.File("styl241223.dat")), "earlier export");

    const Outcome replaced = Run({"export", "--yes"});
    EXPECT_EQ(replaced.code, cli::kExitOk) << replaced;
    EXPECT_EQ(TempDir::ReadBytes(work.File("styl241223.dat")), ExportFileOf(passages));
}

// ---------------------------------------------------------------------------
// history and the archive
// ---------------------------------------------------------------------------

TEST_F(CliTest, HistoryListsOverlappingListingsAndTheRangeHoldsEachPassageOnce)
{
    // Two exports at different clock times. The reader first holds 4 passages and then all 6, so
    // the second listing counts 2 new passages.
    reader.SetVersion("33");
    const std::vector<sim::Passage> first(passages.begin(), passages.begin() + 4);
    reader.SetPassages(first);
    // The version 33 reader decodes badges: compare with its own readout.
    ASSERT_EQ(Run({"export", "-o", "a.dat"}).code, cli::kExitOk);
    reader.SetPassages(passages);
    clock.now = MakeLocalTime(2023, 12, 25, 9, 0, 0);
    ASSERT_EQ(Run({"export", "-o", "b.dat"}).code, cli::kExitOk);

    withPort = false;
    const Outcome history = Run({"history"});
    ASSERT_EQ(history.code, cli::kExitOk) << history;
    const std::string port = reader.SlavePath();
    // The export files last, with when each was written.
    EXPECT_EQ(history.out, "1\t24/12/2023 14:30:05\t" + port + "\t33\tcomplète\t4 passage(s)\t4 nouveau(x)\t" +
                               std::to_string(3 + sim::ListingOf(first).size()) +
                               " octets\tnon vidé\ta.dat (24/12/2023 14:30:05)\n" + "2\t25/12/2023 09:00:00\t" + port +
                               "\t33\tcomplète\t6 passage(s)\t2 nouveau(x)\t" +
                               std::to_string(3 + sim::ListingOf(passages).size()) +
                               " octets\tnon vidé\tb.dat (25/12/2023 09:00:00)\n");

    // --from in ISO form and --to in day/month/year form are both accepted. The four passages of
    // the first listing are all in the second, so keeping each passage once gives exactly b.dat.
    const Outcome range = Run({"export", "--from", "2023-12-24", "--to", "25/12/2023", "-o", "range.dat"});
    ASSERT_EQ(range.code, cli::kExitOk) << range;
    // Every passage of the second export, none twice.
    EXPECT_EQ(TempDir::ReadBytes(work.File("range.dat")), TempDir::ReadBytes(work.File("b.dat")));

    // A listing written again from the archive: noted too.
    clock.now = MakeLocalTime(2023, 12, 26, 8, 0, 0);
    // Writing listing 1 again on 26/12 adds a third file to listing 1's record, after a.dat and
    // range.dat.
    ASSERT_EQ(Run({"export", "--from-archive", "1", "-o", "again.dat"}).code, cli::kExitOk);

    const Outcome json = Run({"history", "--json"});
    const auto parsed = nlohmann::json::parse(json.out);
    ASSERT_EQ(parsed.size(), 2u);
    ASSERT_EQ(parsed[0].at("exportFiles").size(), 3u);
    EXPECT_EQ(parsed[0].at("exportFiles")[2].at("path"), "again.dat");
    EXPECT_EQ(parsed[0].at("exportFiles")[2].at("writtenAt"), "2023-12-26T08:00:00");
    EXPECT_EQ(parsed[1].at("id"), 2);
    EXPECT_EQ(parsed[1].at("readAt"), "2023-12-25T09:00:00");
    EXPECT_EQ(parsed[1].at("newPassages"), 2);
    // A complete listing has a null incompleteReason, not an empty string.
    EXPECT_TRUE(parsed[1].at("incompleteReason").is_null());
    // The period's file is noted against both listings it was written from.
    const auto files = nlohmann::json::parse(R"([{"path": "b.dat", "writtenAt": "2023-12-25T09:00:00"},
                                                 {"path": "range.dat", "writtenAt": "2023-12-25T09:00:00"}])");
    EXPECT_EQ(parsed[1].at("exportFiles"), files);
    EXPECT_TRUE(Contains(Run({"history"}).out, "\ta.dat (24/12/2023 14:30:05) ; range.dat (25/12/2023 09:00:00) ; "
                                               "again.dat (26/12/2023 08:00:00)\n"));
}

// The archive as the history and the exports query it: the clearing state
// as the last column, --from/--to, --badge across the archive (each passage
// once, date, time and badge apart in --json), and export --csv of a listing
// or of a period.
TEST_F(CliTest, HistoryFiltersFindsABadgeAndExportsCsv)
{
    // Builds an archive record directly, with no reader. Passage lines follow the two header
    // lines, and passageLines holds each passage's index in lines: 2 and 3 for two passages.
    // exportedLines counts every line.
    auto listing = [](int day, const std::string& version, const std::vector<std::string>& lines) {
        ListingRecord record;
        record.readAt = MakeLocalTime(2023, 12, day, 9, 0, 0);
        record.port = "ttyUSB0";
        record.version = version;
        record.complete = true;
        record.lines = {kBeginLine, kListingStartLine};
        for (const std::string& line : lines) {
            record.passageLines.push_back(record.lines.size());
            record.lines.push_back(line);
        }
        record.exportedLines = record.lines.size();
        return record;
    };
    {
        TListingArchive archive(ArchiveFile());
        // Ids are handed out from 1 in storing order. The clearing recorded against listing 1 is
        // what its history line later shows as "vidage non confirmé".
        ASSERT_EQ(archive.StoreListing(listing(20, "33", {"08:15-20/12-69393773", "08:16-20/12-12"})), 1);
        ASSERT_TRUE(archive.RecordClearing("ttyUSB0", "33", MakeLocalTime(2023, 12, 20, 9, 1, 0), 1, false));
        // The version holds the cp1252 byte 0xE9, which the history prints as "3é" in UTF-8. The
        // badge types set here are shown as CRIC in the expected outputs.
        ListingRecord cric = listing(22, "3\xE9", {"10:00-22/12-69393773", "10:01-22/12-1,2"});
        cric.badgeTypes = {6, 6};
        ASSERT_EQ(archive.StoreListing(cric), 2);
    }
    withPort = false;

    // --from 2023-12-21 keeps only listing 2. It shows 0 bytes because a record built this way
    // carries no raw reply.
    const Outcome history = Run({"history", "--from", "2023-12-21"});
    ASSERT_EQ(history.code, cli::kExitOk) << history;
    EXPECT_EQ(history.out,
              "2\t22/12/2023 09:00:00\tttyUSB0\t3é\tcomplète\t2 passage(s)\t2 nouveau(x)\t0 octets\tnon vidé\t"
              "aucun export\n");
    EXPECT_TRUE(Contains(Run({"history", "--to", "20/12/2023"}).out, "\tvidage non confirmé\taucun export\n"));

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // A badge without a star must match in full, so "6939" finds nothing. With a trailing star it
    // matches as a prefix, and the one-day period then keeps only listing 2. Each hit is one line:
    // id, date, time, badge, version, type or "-".
    const std::vector<Case> cases = {
        {{"history", "--badge", "69393773"},
         "1\t20/12/2023\t08:15\t69393773\tversion 33\t-\n2\t22/12/2023\t10:00\t69393773\tversion 3é\tCRIC\n"},
        {{"history", "--badge", "6939"}, ""},
        {{"history", "--badge", "6939*", "--from", "2023-12-22", "--to", "2023-12-22"},
         "2\t22/12/2023\t10:00\t69393773\tversion 3é\tCRIC\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.code, cli::kExitOk) << outcome;
        // c.args[2] is the badge value, which names the case on failure.
        EXPECT_EQ(outcome.out, c.out) << c.args[2];
    }
    // Only listing 1's "12" passage matches. Listing 2's line "10:01-22/12-1,2" does not count as
    // a badge 12. Date and time come apart in JSON, and the type is null where the listing stored
    // none.
    const Outcome json = Run({"history", "--badge", "12", "--json"});
    const auto found = nlohmann::json::parse(json.out);
    ASSERT_EQ(found.size(), 1u) << json;
    EXPECT_EQ(found[0].at("id"), 1);
    EXPECT_EQ(found[0].at("date"), "2023-12-20");
    EXPECT_EQ(found[0].at("time"), "08:16");
    EXPECT_EQ(found[0].at("badge"), "12");
    EXPECT_TRUE(found[0].at("badgeType").is_null());
    const auto typed = nlohmann::json::parse(Run({"history", "--badge", "69393773", "--json"}).out);
    ASSERT_EQ(typed.size(), 2u);
    EXPECT_EQ(typed[1].at("badgeType"), "CRIC");

    // With no -o, the CSV is named after the listing id. Its lines end in CRLF. A line that is not
    // a passage keeps empty date and time fields and goes whole into the badge field, quoted
    // because it holds a comma.
    const Outcome one = Run({"export", "--from-archive", "2", "--csv"});
    ASSERT_EQ(one.code, cli::kExitOk) << one;
    EXPECT_EQ(one.out, "passages-2.csv\n");
    EXPECT_EQ(TempDir::ReadBytes(work.File("passages-2.csv")), "listing,version,date,time,badge,badgeType\r\n"
                                                               "2,3é,2023-12-22,10:00,69393773,CRIC\r\n"
                                                               "2,3é,,,\"10:01-22/12-1,2\",CRIC\r\n");
    // A listing without badge types leaves the last field empty, hence the trailing comma.
    const Outcome period = Run({"export", "--from", "2023-12-20", "--to", "2023-12-22", "--csv", "-o", "all.csv"});
    ASSERT_EQ(period.code, cli::kExitOk) << period;
    EXPECT_EQ(TempDir::ReadBytes(work.File("all.csv")), "listing,version,date,time,badge,badgeType\r\n"
                                                        "1,33,2023-12-20,08:15,69393773,\r\n"
                                                        "1,33,2023-12-20,08:16,12,\r\n"
                                                        "2,3é,2023-12-22,10:00,69393773,CRIC\r\n"
                                                        "2,3é,,,\"10:01-22/12-1,2\",CRIC\r\n");
    // A period with no listing read in it exits with its own code.
    EXPECT_EQ(Run({"export", "--from", "2023-12-25", "--to", "2023-12-25", "--csv"}).code, cli::kExitEmptyPeriod);
}

// Two readers of one version read in turn on one adapter, never cleared, each
// holding the same passage (one person through both doors in the same minute):
// the period export keeps both, and the second listing counts 2 new passages.
// A listing with lines that are not passages adds only its well-formed ones
// to the period's file; the others are listed on standard error with their
// listing. An empty or reversed period writes no file and exits 6.
TEST_F(CliTest, PeriodExportKeepsEveryRealPassageOnceAndOnlyWellFormedOnes)
{
    // The same passage is held by both readers, beside one passage of each reader's own.
    const sim::Passage shared{10, 15, 9, 3, "22222222"};
    const sim::Passage a{8, 1, 9, 3, "11111111"};
    const sim::Passage b{9, 2, 9, 3, "33333333"};
    // Two simulated readers share one port. Swap changes which one answers, as if the adapter were
    // moved from one to the other.
    reader.SetVersionOf(sim::kFirstReader, "32");
    reader.SetPassagesOf(sim::kFirstReader, {a, shared});
    reader.SetVersionOf(sim::kSecondReader, "32");
    reader.SetPassagesOf(sim::kSecondReader, {b, shared});
    ASSERT_EQ(Run({"export", "-o", "a.dat"}).code, cli::kExitOk);
    reader.Swap();
    ASSERT_EQ(Run({"export", "-o", "b.dat"}).code, cli::kExitOk);
    // A third listing, of the first reader again, grown by one garbled
    // passage and one with a month out of range.
    reader.Swap();
    // The first reader's listing grows by two records. The stderr expectations below show one with
    // '<' in its badge and one with month 99. Its exit code is not checked, since the listing ends
    // up incomplete.
    reader.SetListing(sim::ListingOf({a, shared}) + "F0903090312<45678F" + "F0904099912345678F");
    Run({"read"});

    withPort = false;
    const Outcome history = Run({"history", "--json"});
    const auto listings = nlohmann::json::parse(history.out);
    ASSERT_EQ(listings.size(), 3u) << history;
    // The second reader's copy of the shared passage counts as new, even though the first reader's
    // listing already held one like it.
    EXPECT_EQ(listings[1].at("newPassages"), 2) << "the shared passage of the second reader is its own";
    EXPECT_EQ(listings[2].at("newPassages"), 2) << "the first reader's listing grew by two lines";
    // Why the third one is incomplete, in the history as in the window.
    EXPECT_TRUE(listings[0].at("incompleteReason").is_null());
    // The reason is stored as cp1252 text and compared after conversion to UTF-8, as the history
    // prints it.
    EXPECT_EQ(listings[2].at("incompleteReason"), Win1252ToUtf8(kIncompleteUnreadable));
    EXPECT_TRUE(Contains(Run({"history"}).out, "\tincomplète : " + Win1252ToUtf8(kIncompleteUnreadable) + "\t"));

    const Outcome range = Run({"export", "--from", "2023-12-24", "--to", "2023-12-24", "-o", "range.dat"});
    ASSERT_EQ(range.code, cli::kExitOk) << range;
    // Both copies of the shared passage are kept, one per reader. The third listing adds nothing,
    // since its well-formed passages repeat the first listing and its two bad lines are left out.
    EXPECT_EQ(TempDir::ReadBytes(work.File("range.dat")), ExportFileOf({a, shared, b, shared}));
    EXPECT_TRUE(Contains(range.err, "Ligne mal formée ignorée (lecture n° 3) : 09:03-09/03-12<45678")) << range;
    EXPECT_TRUE(Contains(range.err, "Ligne mal formée ignorée (lecture n° 3) : 09:04-09/99-12345678")) << range;

    // The JSON summary counts the 4 passages written and lists the 2 rejected lines, each with the
    // id of its listing.
    const Outcome json = Run({"export", "--from", "2023-12-24", "--to", "2023-12-24", "-o", "json.dat", "--json"});
    ASSERT_EQ(json.code, cli::kExitOk) << json;
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed.at("passages"), 4);
    ASSERT_EQ(parsed.at("rejected").size(), 2u);
    EXPECT_EQ(parsed.at("rejected")[0].at("id"), 3);

    // A period before every listing, one after them all, and a reversed one. None may write the
    // file, print on stdout or report the export as finished. The empty-period message gives both
    // dates in day/month/year form.
    const struct {
        const char* name;
        const char* from;
        const char* to;
        const char* message;
    } refused[] = {{"empty", "2023-12-01", "2023-12-23", "Aucune lecture n'est archivée du 01/12/2023 au 23/12/2023"},
                   {"after", "2023-12-25", "31/12/2023", "Aucune lecture"},
                   {"reversed", "2023-12-25", "2023-12-24", "à l'envers"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Run({"export", "--from", c.from, "--to", c.to, "-o", "refused.dat"});
        EXPECT_EQ(outcome.code, cli::kExitEmptyPeriod) << outcome;
        EXPECT_TRUE(Contains(outcome.err, c.message)) << outcome;
        EXPECT_FALSE(Contains(outcome.err, "Exportation termin")) << outcome;
        EXPECT_FALSE(fs::exists(work.File("refused.dat")));
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(CliTest, ReexportFromTheArchiveIsByteForByteTheOriginal)
{
    // The original file is renamed so that the re-export can be written under the same name and
    // compared with it.
    ASSERT_EQ(Run({"export", "--clear", "--yes"}).code, cli::kExitOk);
    const std::string original = TempDir::ReadBytes(work.File("styl241223.dat"));
    fs::rename(work.File("styl241223.dat"), work.File("original.dat"));

    // Another day, no reader: the file comes back under its own date.
    withPort = false;
    // With the clock moved to 2024 and no port, the file still gets the 24/12/2023 name. The name
    // comes from the listing's read date, not from the current date.
    clock.now = MakeLocalTime(2024, 1, 15, 8, 0, 0);
    const Outcome outcome = Run({"export", "--from-archive", "1"});
    ASSERT_EQ(outcome.code, cli::kExitOk) << outcome;
    EXPECT_EQ(outcome.out, "styl241223.dat\n");
    EXPECT_EQ(HexDump(TempDir::ReadBytes(work.File("styl241223.dat"))), HexDump(original));

    // An id not in the archive is a usage error, not a file error.
    const Outcome unknown = Run({"export", "--from-archive", "7"});
    EXPECT_EQ(unknown.code, cli::kExitUsage) << unknown;
    EXPECT_TRUE(Contains(unknown.err, "La lecture n° 7 n'est pas dans l'archive.")) << unknown;
}

TEST_F(CliTest, ArchiveThatCannotStoreStopsTheClearingNotTheExport)
{
    // A folder at the archive's path makes storing fail. The export file is still written in full,
    // but the clearing is refused and the exit code is the file one.
    fs::create_directory(ArchiveFile()); // a folder where the file should be
    const Outcome outcome = Run({"export", "--clear", "--yes"});
    EXPECT_EQ(outcome.code, cli::kExitFile) << outcome;
    EXPECT_EQ(ClearFrames(), 0u);
    EXPECT_EQ(TempDir::ReadBytes(work.File("styl241223.dat")), ExportFileOf(passages));
    EXPECT_TRUE(Contains(outcome.err, "La lecture n'a pas pu être enregistrée dans l'archive")) << outcome;
    EXPECT_TRUE(Contains(outcome.err, "la mémoire du lecteur n'est pas vidée")) << outcome;
}

TEST_F(CliTest, DamagedArchiveIsSetAsideAndTheReadoutGoesOn)
{
    // 3000 bytes of one repeated value cannot be read as an archive. The file is renamed with a
    // suffix built from the fake clock's date and time. A new archive then holds this readout
    // alone.
    TempDir::WriteBytes(ArchiveFile(), std::string(3000, '\x42'));
    const Outcome outcome = Run({"read"});
    EXPECT_EQ(outcome.code, cli::kExitOk) << outcome;
    EXPECT_TRUE(Contains(outcome.out, LineOf(passages.back()))) << outcome;
    EXPECT_TRUE(Contains(outcome.err, "est endommagée")) << outcome;
    EXPECT_TRUE(fs::exists(ArchiveFile() + ".damaged-20231224-143005"));
    EXPECT_EQ(TListingArchive(ArchiveFile()).Listings().size(), 1u);
}

// ---------------------------------------------------------------------------
// sync
// ---------------------------------------------------------------------------

TEST_F(CliTest, SyncSetsTheClockOfAnOlderReader)
{
    // A version 32 reader receives the clock payload built from the fake clock, and the message
    // shows that time to the minute.
    const Outcome outcome = Run({"sync"});
    EXPECT_EQ(outcome.code, cli::kExitOk) << outcome;
    EXPECT_EQ(reader.ClockPayload(), "024122023143005");
    EXPECT_TRUE(Contains(outcome.err, "Synchronisation effectuée, l'horloge du lecteur indique maintenant "
                                      "24/12/2023 14:30\n"))
        << outcome;
}

TEST_F(CliTest, SyncPushesTheSiteCodesOfTheWindowsStore)
{
    // A version 33 reader needs the site code file. Without it sync fails. After the plain file is
    // written, the payload sent is compared with the expected string, and the JSON reports that
    // the configuration was sent.
    reader.SetVersion("33");
    const Outcome missing = Run({"sync"});
    EXPECT_EQ(missing.code, cli::kExitFailure) << missing;
    EXPECT_TRUE(Contains(missing.err, "Le fichier de configuration clavier.dll ou code.txt est introuvable."))
        << missing;

    TempDir::WriteBytes(program.File(kSiteCodePlainName), "[Sites ID]\r\nSiteID00=1234\r\n");
    const Outcome outcome = Run({"sync", "--json"});
    EXPECT_EQ(outcome.code, cli::kExitOk) << outcome;
    EXPECT_EQ(reader.SitePayload(), "1000234000000000");
    EXPECT_TRUE(Contains(outcome.err, "EEPROM V.33 - La mise à jour de la configuration va être effectuée")) << outcome;
    EXPECT_EQ(nlohmann::json::parse(outcome.out).at("configuration"), true);
}

// ---------------------------------------------------------------------------
// Usage errors
// ---------------------------------------------------------------------------

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    std::string message; // part of what is shown (UTF-8)
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

// Usage errors must stop the run before the port is opened: no frames, nothing on stdout, and the
// hint to --help.
TEST_P(CliUsageTest, RefusedBeforeAnythingIsSent)
{
    withPort = false;
    // The port first, so that the case's own arguments end the line.
    std::vector<std::string> args = GetParam().args;
    // The port is inserted after the command (or first, when there is no command), so the argument
    // under test stays last.
    args.insert(args.begin() + (args.empty() ? 0 : 1), {"--port", reader.SlavePath()});
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.code, cli::kExitUsage) << outcome;
    EXPECT_TRUE(Contains(outcome.err, GetParam().message)) << outcome;
    EXPECT_TRUE(Contains(outcome.err, "brindor-cli --help")) << outcome;
    EXPECT_TRUE(outcome.out.empty()) << outcome;
    EXPECT_TRUE(reader.Frames().empty());
}

// Besides unknown options and values, the cases cover options that do not fit the command and
// calendar dates that do not exist, such as 30 February and 29 February 2023.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "Indiquez une commande"},
        UsageCase{"UnknownCommand", {"dump"}, "Commande inconnue : dump"},
        UsageCase{"UnknownOption", {"read", "--speed", "9600"}, "Option inconnue : --speed"},
        UsageCase{"MissingValue", {"read", "--raw"}, "L'option --raw attend une valeur"},
        UsageCase{"ExtraArgument", {"read", "now"}, "Argument en trop : now"},
        UsageCase{"BaudNotARate", {"read", "--baud", "19201"}, "Valeur invalide pour --baud"},
        UsageCase{"BaudOrdinal", {"read", "--baud", "9"}, "Valeur invalide pour --baud"},
        UsageCase{"Parity", {"read", "--parity", "Odd"}, "Valeur invalide pour --parity"},
        UsageCase{"DataBits", {"read", "--data-bits", "9"}, "Valeur invalide pour --data-bits"},
        UsageCase{"StopBits", {"read", "--stop-bits", "3"}, "Valeur invalide pour --stop-bits"},
        UsageCase{"Encoding", {"read", "--encoding", "latin9"}, "Valeur invalide pour --encoding"},
        UsageCase{"OutputWithRead", {"read", "-o", "x.dat"}, "L'option -o ne s'emploie pas avec read"},
        UsageCase{"ClearWithSync", {"sync", "--clear"}, "L'option --clear ne s'emploie pas avec sync"},
        UsageCase{"FromWithoutTo", {"export", "--from", "2023-12-01"}, "--from DATE --to DATE"},
        UsageCase{"BadDate", {"export", "--from", "2023-13-01", "--to", "2023-12-31"}, "Valeur invalide pour --from"},
        UsageCase{"ArchiveIdNotANumber", {"export", "--from-archive", "last"}, "Valeur invalide pour --from-archive"},
        UsageCase{"CsvWithoutArchive", {"export", "--csv"}, "--csv écrit des passages archivés"},
        UsageCase{"CsvOnRead", {"read", "--csv"}, "L'option --csv ne s'emploie pas avec read"},
        UsageCase{"BadgeOnExport",
                  {"export", "--from-archive", "1", "--badge", "1"},
                  "L'option --badge ne s'emploie pas avec export"},
        UsageCase{"EmptyBadge", {"history", "--badge", "*"}, "Valeur invalide pour --badge"},
        UsageCase{"HistoryBadDate", {"history", "--from", "2023-02-30"}, "Valeur invalide pour --from"},
        UsageCase{"NoLeapDay", {"history", "--to", "29/02/2023"}, "Valeur invalide pour --to"},
        UsageCase{"ClearFromArchive",
                  {"export", "--from-archive", "1", "--clear"},
                  "L'option --clear ne s'emploie pas avec export"}),
    [](const ::testing::TestParamInfo<UsageCase>& entry) { return entry.param.name; });

TEST_F(CliTest, HelpShowsEveryCommandAndTheExitCodes)
{
    // Only fragments are checked: every command name, --json, the exit code heading and two of its
    // lines.
    withPort = false;
    const Outcome outcome = Run({"--help"});
    EXPECT_EQ(outcome.code, cli::kExitOk);
    for (const char* part : {"ports", "identify", "read", "export", "clear", "sync", "history", "--json",
                             "Codes de sortie", "  3    pas de lecteur", "  130  interrompu"})
        EXPECT_TRUE(Contains(outcome.out, part)) << part;
}

// ---------------------------------------------------------------------------
// Ctrl-C
// ---------------------------------------------------------------------------

// A reader slow enough for the readout to be under way when Ctrl-C comes.
void SlowReader(sim::SimulatedReader& reader)
{
    // 150 passages, with the pace setting slowing the reply, so the readout lasts long enough to
    // be stopped partway.
    reader.SetPassages(sim::SamplePassages(150, 5));
    reader.SetPace(400);
}

TEST_F(CliTest, InterruptStopsTheReadoutClearsNothingAndKeepsWhatArrived)
{
    SlowReader(reader);
    // Waits until 4 frames have reached the reader, then lets part of the listing arrive before
    // interrupting. If the wait times out, the interrupt is still requested, so the test cannot
    // hang.
    std::thread ctrlC([this] {
        // The dump command is out: the listing is coming.
        if (reader.WaitForFrames(4, std::chrono::seconds(20)))
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        cli::RequestInterrupt();
    });
    // Runs on the main thread while the other thread requests the interrupt. --clear --yes checks
    // that an interrupted listing is never cleared, even when clearing was asked for.
    const Outcome outcome = Run({"export", "--clear", "--yes", "--raw", "raw.bin"});
    ctrlC.join();

    EXPECT_EQ(outcome.code, cli::kExitInterrupted) << outcome;
    EXPECT_TRUE(Contains(outcome.err, "Interrompu")) << outcome;
    EXPECT_EQ(ClearFrames(), 0u);
    // What arrived is saved, as the window's export of a cancelled listing.
    EXPECT_TRUE(fs::exists(work.File("styl241223.dat")));
    TListingArchive archive(ArchiveFile());
    ASSERT_EQ(archive.Listings().size(), 1u);
    const ListingSummary listing = archive.Listings()[0];
    EXPECT_FALSE(listing.complete);
    const std::string raw = TempDir::ReadBytes(work.File("raw.bin"));
    // More than 2 bytes means some of the listing itself arrived after the two leading bytes.
    EXPECT_GT(raw.size(), 2u);
    EXPECT_EQ(HexDump(archive.RawBytes(listing.id)), HexDump(raw));
    // compare with length raw.size() checks that the raw file is a prefix of the full reply.
    EXPECT_EQ(("W\x05" + reader.Listing()).compare(0, raw.size(), raw), 0);
}

#ifndef BRINDOR_CLI_PROGRAM
#error "BRINDOR_CLI_PROGRAM names the built brindor-cli"
#endif

TEST_F(CliTest, CtrlCToTheProgramExits130WithTheLinesThatArrived)
{
    // The program beside its own settings and archive, in the program folder.
    const std::string binary = program.File("brindor-cli");
    // The built program is copied into the program folder, so that it finds its settings and
    // archive beside itself, as the in-process runs do.
    fs::copy_file(BRINDOR_CLI_PROGRAM, binary);
    SlowReader(reader);

    // Everything the child needs is made before the fork: it only opens,
    // duplicates and executes.
    const std::string outPath = work.File("out.txt");
    const std::string errPath = work.File("err.txt");
    const std::string port = reader.SlavePath();
    // Only the calling thread exists in the child. The child therefore only opens, duplicates and
    // executes, using strings built before the fork, and allocates nothing.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // stdout and stderr go to files in the working folder, and stdin is /dev/null, so the
        // program never sees a terminal.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(null, 0);
        ::execl(binary.c_str(), "brindor-cli", "read", "--encoding", "utf8", "--port", port.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Same timing as the in-process test: the listing is under way when SIGINT is sent. If 127
    // comes back, the child never got to execute the program.
    ASSERT_TRUE(reader.WaitForFrames(4, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string out = TempDir::ReadBytes(outPath);
    const std::string err = TempDir::ReadBytes(errPath);
    // WIFEXITED means the program handled SIGINT and exited with a status, rather than being
    // killed by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), cli::kExitInterrupted) << err;
    // rfind at position 0 is a starts-with check. The output must begin with the two header lines
    // and must lack the end line.
    EXPECT_EQ(out.rfind("---Début de transmission---\nLecture mémoire XK40\n", 0), 0u) << out;
    EXPECT_FALSE(Contains(out, "---Fin de transmission---")) << out;
    EXPECT_TRUE(Contains(err, "Interrompu")) << err;
    EXPECT_EQ(ClearFrames(), 0u);

    // What it printed is what it archived, as an incomplete listing.
    TListingArchive archive(ArchiveFile());
    const std::vector<ListingSummary> listings = archive.Listings();
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_FALSE(listings[0].complete);
    // The archive keeps cp1252 lines. Joined with LF and converted to UTF-8, they must equal
    // exactly what the program printed with --encoding utf8.
    std::string archived;
    for (const std::string& line : archive.Lines(listings[0].id))
        archived += line + "\n";
    EXPECT_EQ(HexDump(out), HexDump(Win1252ToUtf8(archived)));
}

} // namespace
} // namespace brindor::test
