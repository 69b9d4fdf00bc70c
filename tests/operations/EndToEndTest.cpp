// The operations over a real serial port: TComPort on a pseudo-terminal
// served by the simulated reader. Reads here wait for their real time-outs
// (the readout ends with one empty 275 ms read); the clock's pauses do not.

#include "crypto/ReaderCodes.h"
#include "link/ComPort.h"
#include "operations/OperationsDoubles.h"
#include "operations/OperationsFixture.h"
#include "sim/SimulatedReader.h"

#include <cstdio>
#include <filesystem>

namespace brindor::test {
namespace {

namespace fs = std::filesystem;

std::string Two(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The line a passage of the reader's memory gives when its badge field is
// shown as stored.
std::string LineOf(const sim::Passage& p)
{
    return Two(p.hour) + ":" + Two(p.minute) + "-" + Two(p.day) + "/" + Two(p.month) + "-" + p.badge;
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

TEST_F(EndToEndTest, ClearingRefusedSendsNothing)
{
    ops.ClearMemory();
    EXPECT_TRUE(reader.Frames().empty());
    EXPECT_FALSE(port.Connected());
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
    EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST_F(EndToEndTest, SyncWithAnOlderReaderOnlySetsTheClock)
{
    reader.SetVersion("32");
    ops.SyncClockAndConfig();
    EXPECT_EQ(FramesAfterHandshake(), std::vector<std::string>{"\x02SH024122023143005\x03"});
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(EndToEndTest, UnpluggedAdapterMidReadoutKeepsWhatArrived)
{
    reader.SetVersion("32");
    const std::vector<sim::Passage> passages = sim::SamplePassages(20, 3);
    reader.SetPassages(passages);
    reader.SetFault(sim::Fault::UnplugInDump, 100);
    const std::string error = ErrorOf([&] { ops.ReadMemory(); });
    EXPECT_EQ(error.rfind(ComErrorText(comerror::ReadFailed), 0), 0u) << error;
    EXPECT_EQ(TempDir::ReadBytes(kRawCopyFileName), ("W\x05" + sim::ListingOf(passages)).substr(0, 100));
    ASSERT_GE(view.memo.size(), 3u);
    EXPECT_EQ(view.memo[2], LineOf(passages[0]));
    EXPECT_NE(view.memo.back(), kEndLine);
}

TEST_F(EndToEndTest, EndlessStreamEndsPastTheBound)
{
    reader.SetVersion("32");
    reader.SetFault(sim::Fault::EndlessStream);
    ops.SetReadoutByteLimit(20000);
    EXPECT_EQ(ErrorOf([&] { ops.ReadMemory(); }), kEndlessReadout);
    EXPECT_GT(fs::file_size(kRawCopyFileName), 20000u);
    EXPECT_GT(view.memo.size(), 100u);
}

TEST_F(EndToEndTest, SilentReaderFailsTheConnection)
{
    reader.SetFault(sim::Fault::Silent);
    EXPECT_EQ(ErrorOf([&] { ops.ReadMemory(); }), kNoReaderAnswer);
    EXPECT_TRUE(view.memo.empty());
    EXPECT_FALSE(fs::exists(kRawCopyFileName));
}

} // namespace
} // namespace brindor::test
