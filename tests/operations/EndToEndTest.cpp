// The operations over a real serial port: TComPort on a pseudo-terminal
// served by the simulated reader. Reads here wait for their real time-outs
// (the readout ends with one empty 275 ms read); the clock's pauses do not.

#include "crypto/ReaderCodes.h"
#include "link/ComPort.h"
#include "operations/OperationsDoubles.h"
#include "operations/OperationsFixture.h"
#include "sim/SimulatedReader.h"
#include "support/SimCases.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;

std::string Crlf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

class EndToEndTest : public ::testing::Test {
protected:
    EndToEndTest()
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
        // The window's read time-out: 255 ms plus 1 ms per character.
        port.SetPort(reader.SlavePath());
        port.Timeouts().SetReadTotalMultiplier(1);
        port.Timeouts().SetReadTotalConstant(255);
        view.rawCopy = true;
    }
    ~EndToEndTest() override
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
    }

    std::vector<std::string> FramesAfterHandshake() const
    {
        std::vector<std::string> frames = reader.Frames();
        if (frames.size() >= 3 && frames[0] == ReaderFrame("CT"))
            frames.erase(frames.begin(), frames.begin() + 3);
        return frames;
    }

    TempDir dir;
    CurrentDirGuard cwd{dir.Path()};
    RecordingDialogs dialogs;
    FakeClock clock;
    sim::SimulatedReader reader;
    TComPort port;
    TReaderSession session{port};
    FakeMainView view;
    std::string sitePayload = "1000234567000000";
    TReaderOperations ops{session, view, [this] { return sitePayload; }};
};

TEST_F(EndToEndTest, ReadoutShowsEveryPassageAndCopiesTheRawReply)
{
    reader.SetVersion("32");
    const std::vector<sim::Passage> passages = sim::SamplePassages(25, 7);
    reader.SetPassages(passages);
    ops.ReadMemory();

    std::vector<std::string> expected{kBeginLine, kListingStartLine};
    for (const sim::Passage& p : passages)
        expected.push_back(LineOf(p));
    expected.push_back(std::string("25") + kCountLineSuffix);
    expected.push_back("");
    expected.push_back(kEndLine);
    EXPECT_EQ(view.memo, expected);
    EXPECT_EQ(HexDump(TempDir::ReadBytes(kRawCopyFileName)), HexDump("W\x05" + sim::ListingOf(passages) + "\x03"));
    EXPECT_EQ(reader.Frames(),
              (std::vector<std::string>{ReaderFrame("CT"), ReaderFrame("IL"), ReaderFrame("IR"), ReaderFrame("W")}));
}

TEST_F(EndToEndTest, NewerReaderDecodesOnlyBadgesOfUnknownSites)
{
    reader.SetVersion("33");
    reader.SetPassages({{8, 15, 12, 3, "1234567890"}, {9, 16, 12, 3, "0000000000"}});
    SiteCodeTable[0] = "02345";
    ops.ReadMemory();
    EXPECT_EQ(std::vector<std::string>(view.memo.begin() + 2, view.memo.begin() + 4),
              (std::vector<std::string>{"08:15-12/03-1234567890", "09:16-12/03-2222222228"}));
}

TEST_F(EndToEndTest, ExportSavesClearsAndTheNextExportIsEmpty)
{
    reader.SetVersion("32");
    reader.SetPassages({{8, 15, 12, 3, "12345678"}});
    const std::string target = dir.File("styl241223.dat");
    dialogs.saveAnswers = {target, target};
    dialogs.confirmAnswers = {true, true};
    ops.ExportPassages();
    EXPECT_EQ(TempDir::ReadBytes(target), "---D\xE9"
                                          "but de transmission---\r\n"
                                          "Lecture m\xE9moire XK40\r\n"
                                          "08:15-12/03-12345678\r\n");
    EXPECT_EQ(reader.Frames().back(), ReaderFrame("CW"));
    EXPECT_EQ(view.CurrentPage(), kPageMain);

    ops.ExportPassages();
    EXPECT_EQ(TempDir::ReadBytes(target), "---D\xE9"
                                          "but de transmission---\r\n"
                                          "Lecture m\xE9moire XK40\r\n");
}

TEST_F(EndToEndTest, ClearingRefusedReadsButSendsNoClearing)
{
    ops.ClearMemory();
    EXPECT_EQ(FramesAfterHandshake(), std::vector<std::string>{ReaderFrame("W")});
}

// A pause of up to a few seconds inside the dump does not end the listing:
// it comes whole, and the reader can be cleared.
TEST_F(EndToEndTest, PauseInsideTheDumpDoesNotEndTheListing)
{
    sim::FaultSetting pause;
    pause.fault = sim::Fault::PauseInDump;
    pause.bytes = 40;
    pause.pause = std::chrono::milliseconds(1500);
    reader.SetPassages(sim::SamplePassages(6, 5));
    reader.SetFault(pause);
    const ReadoutResult& readout = ops.ReadMemory();
    EXPECT_TRUE(readout.IsComplete());
    EXPECT_GT(readout.passages, 2);
    EXPECT_EQ(view.memo.back(), kEndLine);
}

TEST_F(EndToEndTest, SyncWithANewerReaderPassesBothChallenges)
{
    reader.SetVersion("33");
    const std::string readerChallenge("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
    reader.SetChallenge(readerChallenge);
    ops.SyncClockAndConfig();

    EXPECT_EQ(reader.ClockPayload(), "024122023143005");
    EXPECT_EQ(reader.SitePayload(), sitePayload);
    std::string challenge = reader.ToolChallenge();
    DecodeFromReader(challenge);
    std::string answer = reader.ToolAnswer();
    DecodeFromReader(answer);
    EXPECT_EQ(DesCode(answer, TActionType::Decryption), challenge);
    std::string readerAnswer = reader.ReaderAnswer();
    DecodeFromReader(readerAnswer);
    EXPECT_EQ(HexDump(DesCode(readerAnswer, TActionType::Decryption)), HexDump(readerChallenge));
    EXPECT_EQ(FramesAfterHandshake().size(), 6u);
    EXPECT_EQ(dialogs.messages.size(), 3u);
}

TEST_F(EndToEndTest, SyncWithAnOlderReaderOnlySetsTheClock)
{
    reader.SetVersion("32");
    ops.SyncClockAndConfig();
    EXPECT_EQ(FramesAfterHandshake(), std::vector<std::string>{"\x02SH024122023143005\x03"});
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(EndToEndTest, SilentReaderFailsTheConnection)
{
    reader.SetFault(sim::Fault::Silent);
    EXPECT_EQ(ErrorOf([&] { ops.ReadMemory(); }), kNoReaderAnswer);
    EXPECT_TRUE(view.memo.empty());
    EXPECT_FALSE(fs::exists(kRawCopyFileName));
}

// ---------------------------------------------------------------------------
// What a technician meets on site, end to end
// ---------------------------------------------------------------------------

// The reader on a link that survives an unplug: the reader comes back on a
// new pseudo-terminal behind the same name, as a USB adapter plugged in
// again comes back as the same device.
class SiteFaultTest : public ::testing::Test {
public:
    SiteFaultTest()
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
        reader.SetReplugAfter(std::chrono::milliseconds(50));
        reader.SetVersion("32");
        reader.SetPassages(passages);
        port.SetPort(link);
        port.Timeouts().SetReadTotalMultiplier(1);
        port.Timeouts().SetReadTotalConstant(255);
        view.rawCopy = true;
    }
    ~SiteFaultTest() override
    {
        for (auto& entry : SiteCodeTable)
            entry.clear();
    }

    // The bytes of the reply to W up to the end of passage `count`.
    std::size_t BytesOfPassages(std::size_t count) const
    {
        return 2 + sim::ListingOf({passages.begin(), passages.begin() + static_cast<std::ptrdiff_t>(count)}).size();
    }

    // The export file of the first `count` passages, without a count line.
    std::vector<std::string> FileOf(std::size_t count) const
    {
        std::vector<std::string> lines{kBeginLine, kListingStartLine};
        for (std::size_t i = 0; i < count; ++i)
            lines.push_back(LineOf(passages[i]));
        return lines;
    }

    std::size_t Frames(const std::string& command) const
    {
        const auto frames = reader.Frames();
        return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), ReaderFrame(command)));
    }

    // Waits for an unplugged reader to come back.
    void WaitForReplug() const
    {
        for (int i = 0; i < 400 && reader.Unplugged(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    TempDir dir;
    CurrentDirGuard cwd{dir.Path()};
    std::string link = dir.File("xk40");
    RecordingDialogs dialogs;
    FakeClock clock;
    sim::SimulatedReader reader{link};
    std::vector<sim::Passage> passages = sim::SamplePassages(6, 11);
    TComPort port;
    TReaderSession session{port};
    FakeMainView view;
    std::string sitePayload = "1000234567000000";
    TReaderOperations ops{session, view, [this] { return sitePayload; }};
};

enum class Command { Export, Sync, Clear };

// Some passages, as many as arrived before the fault.
constexpr std::size_t kSome = static_cast<std::size_t>(-1);
// Not even the start of the listing.
constexpr std::size_t kNothing = static_cast<std::size_t>(-2);

struct SiteFault {
    const char* name;
    Command command;
    std::function<void(SiteFaultTest&)> setup;
    std::size_t passagesSaved; // export: the passages the file holds
    std::string reason;        // export: why the listing is incomplete
    bool errorBox;             // the message comes in the error box
    bool linkLost;             // the adapter vanished: port closed, message names it
};

std::ostream& operator<<(std::ostream& out, const SiteFault& c)
{
    return out << c.name;
}

class SiteFaults : public SiteFaultTest, public ::testing::WithParamInterface<SiteFault> {};

sim::FaultSetting FaultOf(sim::Fault fault, std::size_t bytes = 0, const std::string& command = {},
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0))
{
    sim::FaultSetting setting;
    setting.fault = fault;
    setting.bytes = bytes;
    setting.command = command;
    setting.pause = pause;
    return setting;
}

// Each fault once, then the next command on the same window: no passage is
// lost and nothing needs pressing in between.
TEST_P(SiteFaults, NothingIsLostAndTheNextCommandWorks)
{
    const SiteFault& c = GetParam();
    c.setup(*this);
    const std::string target = dir.File("styl241223.dat");
    dialogs.saveAnswers = {target};
    dialogs.confirmAnswers = {true};
    std::string error;
    switch (c.command) {
    case Command::Export:
        error = ErrorOf([&] { ops.ExportPassages(); });
        break;
    case Command::Sync:
        reader.SetVersion("33");
        error = ErrorOf([&] { ops.SyncClockAndConfig(); });
        break;
    case Command::Clear:
        error = ErrorOf([&] { ops.ClearMemory(); });
        break;
    }

    EXPECT_EQ(reader.Listing(), sim::ListingOf(passages)) << "the reader's memory was touched";
    if (c.command == Command::Export) {
        EXPECT_EQ(Frames("CW"), 0u) << "a clearing frame went out";
        EXPECT_EQ(error, "");
        // The file holds what arrived, as the memo shows it.
        EXPECT_EQ(TempDir::ReadBytes(target), Crlf(view.memo));
        ASSERT_FALSE(view.memo.empty());
        EXPECT_EQ(view.memo.front(), kBeginLine);
        if (c.passagesSaved == kNothing) {
            EXPECT_EQ(view.memo, std::vector<std::string>{kBeginLine});
        } else if (c.passagesSaved != kSome) {
            EXPECT_EQ(view.memo, FileOf(c.passagesSaved));
        }
        std::string reason = c.reason;
        if (c.linkLost)
            reason = LinkLostMessage(link);
        const std::string told = kExportIncompletePrefix + reason + kExportIncompleteSuffix;
        EXPECT_EQ(c.errorBox ? dialogs.errors : dialogs.messages, std::vector<std::string>{told});
        EXPECT_TRUE(dialogs.confirmations.empty());
    } else if (c.linkLost) {
        EXPECT_EQ(error, LinkLostMessage(link));
    }
    if (c.command == Command::Sync) {
        EXPECT_EQ(Frames("SG"), 0u) << "no site codes after a lost line";
        EXPECT_TRUE(dialogs.messages.empty());
    }
    EXPECT_EQ(port.Connected(), !c.linkLost);
    const std::size_t clearingsBefore = Frames("CW");

    // The next command, the fault gone (an unplugged reader is back): the
    // whole memory, exported and only then cleared.
    reader.SetFault(sim::FaultSetting{});
    reader.SetPace(0);
    view.cancelAfterProgress = -1;
    // The operator reads the message meanwhile: the rest of an interrupted
    // listing has come by then, and is discarded.
    EXPECT_TRUE(reader.WaitUntilSent(std::chrono::seconds(5)));
    WaitForReplug();
    dialogs.saveAnswers = {target};
    dialogs.confirmAnswers = {true};
    dialogs.messages.clear();
    dialogs.errors.clear();
    reader.SetVersion("32");
    EXPECT_EQ(ErrorOf([&] { ops.ExportPassages(); }), "");
    std::vector<std::string> whole = FileOf(passages.size());
    EXPECT_EQ(TempDir::ReadBytes(target), Crlf(whole));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0], kExportDone);
    EXPECT_EQ(dialogs.messages[1].rfind(kClearedMessage, 0), 0u);
    EXPECT_EQ(Frames("CW"), clearingsBefore + 1);
    EXPECT_TRUE(reader.Listing().empty());
}

INSTANTIATE_TEST_SUITE_P(
    OnSite, SiteFaults,
    ::testing::Values(
        // The reader pauses longer than the pause bound in its dump: the rest
        // arrives after the readout ended and is discarded before the next.
        SiteFault{"PauseLongerThanTheBound", Command::Export,
                  [](SiteFaultTest& fixture) {
                      fixture.ops.SetPauseBound(std::chrono::milliseconds(300));
                      fixture.reader.SetFault(FaultOf(sim::Fault::PauseInDump, fixture.BytesOfPassages(3), {},
                                                      std::chrono::milliseconds(900)));
                  },
                  3, kIncompleteNoEnd, false, false},
        SiteFault{"DumpCommandUnanswered", Command::Export,
                  [](SiteFaultTest& fixture) { fixture.reader.SetFault(FaultOf(sim::Fault::Unanswered, 0, "W")); },
                  kNothing, kIncompleteNoEnd, false, false},
        SiteFault{"NoiseOnTheLine", Command::Export,
                  [](SiteFaultTest& fixture) { fixture.reader.SetFault(FaultOf(sim::Fault::NoiseInDump, 7)); }, kSome,
                  kIncompleteUnreadable, false, false},
        SiteFault{"UnpluggedInTheDump", Command::Export,
                  [](SiteFaultTest& fixture) {
                      fixture.reader.SetFault(FaultOf(sim::Fault::UnplugInDump, fixture.BytesOfPassages(2)));
                  },
                  2, "", true, true},
        SiteFault{"EndlessDump", Command::Export,
                  [](SiteFaultTest& fixture) {
                      fixture.reader.SetFault(FaultOf(sim::Fault::EndlessStream));
                      fixture.ops.SetReadoutByteLimit(200);
                  },
                  kSome, kIncompleteEndless, true, false},
        SiteFault{"OperatorCancels", Command::Export,
                  [](SiteFaultTest& fixture) {
                      fixture.reader.SetLineSpeed(1200); // a listing that lasts long enough to cancel
                      fixture.view.cancelAfterProgress = 2;
                  },
                  kSome, kIncompleteCancelled, false, false},
        SiteFault{
            "UnpluggedDuringTheClockSync", Command::Sync,
            [](SiteFaultTest& fixture) { fixture.reader.SetFault(FaultOf(sim::Fault::UnplugOnCommand, 0, "SH")); }, 0,
            "", true, true},
        SiteFault{"ClearingUnanswered", Command::Clear,
                  [](SiteFaultTest& fixture) { fixture.reader.SetFault(FaultOf(sim::Fault::Unanswered, 0, "CW")); }, 0,
                  "", false, false},
        SiteFault{
            "UnpluggedWhenClearing", Command::Clear,
            [](SiteFaultTest& fixture) { fixture.reader.SetFault(FaultOf(sim::Fault::UnplugOnCommand, 0, "CW")); }, 0,
            "", true, true}),
    CaseName());

// A listing that arrives faster than it is read goes to the raw copy in few
// writes, yet whatever has arrived is in the file whenever the readout
// waits on the line: during a pause of the reader, the copy holds every
// byte received so far.
TEST_F(SiteFaultTest, TheRawCopyHoldsWhatArrivedWheneverTheReadoutWaits)
{
    using namespace std::chrono_literals;
    passages = sim::SamplePassages(200, 11);
    reader.SetPassages(passages);
    const std::size_t beforePause = BytesOfPassages(150);
    reader.SetFault(FaultOf(sim::Fault::PauseInDump, beforePause, {}, 1500ms));
    dialogs.saveAnswers = {dir.File("styl241223.dat")};
    dialogs.confirmAnswers = {false};
    std::string error;
    std::thread readout([&] { error = ErrorOf([&] { ops.ExportPassages(); }); });
    std::string during;
    for (int i = 0; i < 200 && during.size() < beforePause; ++i) {
        std::this_thread::sleep_for(5ms);
        during = TempDir::ReadBytes(dir.File(kRawCopyFileName));
    }
    readout.join();
    EXPECT_EQ(error, "");
    const std::string whole = "W\x05" + sim::ListingOf(passages) + "\x03";
    EXPECT_EQ(HexDump(during), HexDump(whole.substr(0, beforePause))) << "the copy lagged behind the bytes received";
    EXPECT_EQ(HexDump(TempDir::ReadBytes(dir.File(kRawCopyFileName))), HexDump(whole));
    EXPECT_EQ(view.memo, FileOf(passages.size()));
}

// A listing cut short leaves a reader that may go on talking at any moment:
// the silence that ended its readout proves nothing, and the next command
// waits for a silence of its own before it speaks, even when the rest has
// not started arriving yet.
TEST_F(SiteFaultTest, AListingCutShortIsNotTakenForAQuietLine)
{
    using namespace std::chrono_literals;
    reader.SetFault(FaultOf(sim::Fault::PauseInDump, BytesOfPassages(2), {}, 3000ms));
    ops.SetPauseBound(300ms);
    dialogs.saveAnswers = {dir.File("styl241223.dat")};
    EXPECT_EQ(ErrorOf([&] { ops.ExportPassages(); }), "");
    EXPECT_EQ(view.memo, FileOf(2));
    EXPECT_EQ(Frames("CW"), 0u);
    // The rest of the listing is still to come: nothing waits in the port.
    const auto start = std::chrono::steady_clock::now();
    session.DiscardPendingInput();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 274ms) << "the line was taken for quiet";
    reader.SetFault(sim::FaultSetting{});
    EXPECT_TRUE(reader.WaitUntilSent(5s));
}

// ---------------------------------------------------------------------------
// Every speed of the table, against a reader paced at that speed
// ---------------------------------------------------------------------------

class EverySpeed : public SiteFaultTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(EverySpeed, ExportAndClockSynchronisationWork)
{
    port.SetBaudRate(GetParam().rate);
    reader.SetLineSpeed(GetParam().baud);
    // Few passages on the slowest lines: at 110 baud one takes two seconds.
    passages = sim::SamplePassages(GetParam().baud < 1200 ? 2 : 6, 5);
    reader.SetPassages(passages);
    reader.SetVersion("33");
    const std::string readerChallenge("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
    reader.SetChallenge(readerChallenge);

    const std::string target = dir.File("styl241223.dat");
    dialogs.saveAnswers = {target};
    dialogs.confirmAnswers = {true};
    ASSERT_EQ(ErrorOf([&] { ops.ExportPassages(); }), "");
    EXPECT_EQ(session.ReaderVersion, "33");
    std::vector<std::string> exported = view.memo;
    EXPECT_EQ(exported.size(), passages.size() + 2) << "every passage, and nothing more";
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0], kExportDone);
    EXPECT_EQ(dialogs.messages[1].rfind(kClearedMessage, 0), 0u);
    EXPECT_TRUE(reader.Listing().empty());

    ASSERT_EQ(ErrorOf([&] { ops.SyncClockAndConfig(); }), "");
    EXPECT_EQ(reader.ClockPayload(), "024122023143005");
    EXPECT_EQ(reader.SitePayload(), sitePayload);
    std::string readerAnswer = reader.ReaderAnswer();
    DecodeFromReader(readerAnswer);
    EXPECT_EQ(HexDump(DesCode(readerAnswer, TActionType::Decryption)), HexDump(readerChallenge));
    EXPECT_EQ(dialogs.messages.size(), 5u) << "the export's, the clearing's, the clock's and the configuration's two";
}

INSTANTIATE_TEST_SUITE_P(BaudTable, EverySpeed, test::EveryBaudRate(), test::SpeedCaseName);

} // namespace
} // namespace brindor::test

namespace brindor::test {
namespace {

// Another reader put on the cable while the port stays open: each operation
// identifies the reader on the line, so the second one is read with its own
// version, and a reader swapped in while the clearing question is open is
// never cleared.
struct SwapCase {
    const char* name;
    bool swapDuringQuestion; // else between two exports
};

std::ostream& operator<<(std::ostream& out, const SwapCase& c)
{
    return out << c.name;
}

class ReaderSwap : public EndToEndTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(ReaderSwap, NoPassageMisreadAndNoReaderClearedUnread)
{
    reader.SetVersionOf(sim::kFirstReader, "33");
    reader.SetPassagesOf(sim::kFirstReader, sim::SamplePassages(5, 3));
    const std::string second = reader.MemoryOf(sim::kSecondReader);
    const std::string target = dir.File("styl241223.dat");
    if (GetParam().swapDuringQuestion) {
        dialogs.saveAnswers = {target};
        dialogs.confirmAnswers = {true};
        dialogs.onConfirm = [&] { reader.Swap(); };
        EXPECT_EQ(ErrorOf([&] { ops.ExportPassages(); }), kClearingListingChanged);
        EXPECT_TRUE(reader.FramesOf(sim::kSecondReader).size() > 0);
    } else {
        dialogs.saveAnswers = {target, target};
        dialogs.confirmAnswers = {true, false};
        ASSERT_EQ(ErrorOf([&] { ops.ExportPassages(); }), "");
        reader.Swap();
        ASSERT_EQ(ErrorOf([&] { ops.ExportPassages(); }), "");
        EXPECT_EQ(session.ReaderVersion, sim::kSecondReaderVersion) << "the second reader identified";
        // Its badges as a version-32 reader gives them: the file is its listing.
        std::vector<std::string> lines;
        for (const sim::Passage& p : sim::SamplePassages(sim::kSecondReaderPassages, sim::kSecondReaderSeed))
            lines.push_back(LineOf(p));
        EXPECT_EQ(std::vector<std::string>(view.memo.begin() + 2, view.memo.end()), lines);
    }
    for (const std::string& frame : reader.FramesOf(sim::kSecondReader))
        EXPECT_NE(frame, ReaderFrame("CW")) << "the second reader was cleared";
    EXPECT_EQ(reader.MemoryOf(sim::kSecondReader), second);
}

INSTANTIATE_TEST_SUITE_P(Cable, ReaderSwap,
                         ::testing::Values(SwapCase{"BetweenTwoExports", false}, SwapCase{"WhileAskedToClear", true}),
                         CaseName());

} // namespace
} // namespace brindor::test
