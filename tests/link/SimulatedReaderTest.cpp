// The simulated XK40 reader, seen through the serial port as the tool sees it.

#include "sim/SimulatedReader.h"
#include "link/ComPort.h"
#include "link/ReaderSession.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace brindor {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using sim::Fault;
using sim::Passage;
using sim::SimulatedReader;

// A port open on a simulated reader. Its reads give up after 60 ms (the
// reader answers at once), so that a test does not wait out the program's
// time-outs at every exchange.
class SimulatedLine : public ::testing::Test {
protected:
    SimulatedLine()
    {
        port.SetPort(reader.SlavePath());
        // Tests that must wait out a longer silence raise this value and then set it back to 60,
        // because the helpers below take one empty read as the end of an answer.
        port.Timeouts().SetReadTotalConstant(60);
        port.OpenPort();
    }

    // Everything that comes back until the line falls silent (at most 64
    // chunks, so an endless stream cannot hang the test).
    std::string ReadUntilSilent(std::int32_t chunkSize = 20)
    {
        // With the default chunk of 20 bytes, the cap of 64 chunks lets through at most 1280
        // bytes. The loop ends at the first read that times out empty, so a gap longer than the
        // read time-out splits an answer between two calls.
        std::string all;
        std::string chunk;
        for (int i = 0; i < 64 && port.ReadText(chunk, chunkSize) > 0; ++i)
            all += chunk;
        return all;
    }

    // Writes one framed command and returns the whole answer. The reader must start answering
    // within the port's read time-out; an answer that never comes gives an empty string, not a
    // failure.
    std::string Exchange(const std::string& frame)
    {
        port.WriteText(frame);
        return ReadUntilSilent();
    }

    // Declared before port, so the reader is built before the port is pointed at its slave path,
    // and destroyed only after the port.
    SimulatedReader reader;
    TComPort port;
};

// One row of the command table: the name doubles as the test name, frame is the bytes sent and
// answer the exact bytes expected back.
struct AnswerCase {
    const char* name;
    std::string frame;
    std::string answer;
};

// googletest calls this when it prints a parameter, so a failure shows the command name and not
// the raw control bytes of the frames.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimulatedAnswers : public SimulatedLine, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SimulatedAnswers, AnswersEachCommandAsAReader)
{
    // The IN row expects "37063407330630073F", which the chain test shows is
    // EncodeChained("12345678", 0x37). The challenge is set here for every row, though only IN
    // uses it. Hex dumps make control bytes such as 0x06 and 0x03 readable when a comparison
    // fails.
    reader.SetChallenge("12345678", 0x37);
    EXPECT_EQ(test::HexDump(Exchange(GetParam().frame)), test::HexDump(GetParam().answer));
}

// What the tool relies on in each answer: CT's second character "Y"; "IL03"
// within 10 characters; the version after 4 characters of IR's answer; the
// reader's challenge after an acknowledgement and "IN".
INSTANTIATE_TEST_SUITE_P(Commands, SimulatedAnswers,
                         ::testing::Values(AnswerCase{"CT", ReaderFrame("CT"), "\x06Y"},
                                           AnswerCase{"IL", ReaderFrame("IL"), "\x02IL03XK40\x03"},
                                           AnswerCase{"IR", ReaderFrame("IR"), "\x02IRV33\x03"},
                                           AnswerCase{"CW", ReaderFrame("CW"), "\x06"},
                                           AnswerCase{"SH", ReaderFrame("SH", "024122023143005"), "\x02SHOK\x03"},
                                           AnswerCase{"SG", ReaderFrame("SG", "0000100002000030"), "\x06"},
                                           AnswerCase{"IN", ReaderFrame("IN"), "\x06\x02IN37063407330630073F\x03"},
                                           AnswerCase{"Unknown", ReaderFrame("ZZ"), "\x15"}),
                         [](const ::testing::TestParamInfo<AnswerCase>& answer) {
                             // The case name becomes the test name's suffix, so each name must be
                             // unique and made only of letters, digits or underscores.
                             return std::string(answer.param.name);
                         });

TEST_F(SimulatedLine, DumpListsTheMemoryAndClearingErasesIt)
{
    // The four numbers of a passage appear as two digits each, in the order given, between a
    // leading "F" and the badge, then a closing "F": {8, 15, 12, 3, "12345678"} gives
    // "F0815120312345678F". The second record is split over two literals only by layout.
    reader.SetPassages({{8, 15, 12, 3, "12345678"}, {23, 59, 31, 12, "0042000123"}});
    EXPECT_EQ(Exchange(ReaderFrame("W")), "W\x05"
                                          "F0815120312345678F"
                                          "F2359311200420001"
                                          "23F\x03");
    // After CW the listing is empty, and a dump answers only with "W", 0x05 and the end byte 0x03.
    Exchange(ReaderFrame("CW"));
    EXPECT_EQ(reader.Listing(), "");
    EXPECT_EQ(Exchange(ReaderFrame("W")), "W\x05\x03");
}

TEST_F(SimulatedLine, PayloadsAreStoredForTheTestToCheck)
{
    // Each payload command is sent alone and its answer drained by Exchange, so every payload is
    // taken before the checks below.
    Exchange(ReaderFrame("SH", "024122023143005"));
    Exchange(ReaderFrame("SG", "0000100002000030"));
    Exchange(ReaderFrame("SN", "37063407330630073F"));
    Exchange(ReaderFrame("SJ", "0102030405060708FF"));
    Exchange(ReaderFrame("IJ", "AABBCCDDEEFF001122"));
    EXPECT_EQ(reader.ClockPayload(), "024122023143005");
    EXPECT_EQ(reader.SitePayload(), "0000100002000030");
    // The tool's challenge is kept as sent, in chained form. Decoding it gives back the eight
    // characters, the same pair as in the chain test.
    EXPECT_EQ(sim::DecodeChained(reader.ToolChallenge()), "12345678");
    EXPECT_EQ(reader.ToolAnswer(), "0102030405060708FF");
    EXPECT_EQ(reader.ReaderAnswer(), "AABBCCDDEEFF001122");
}

TEST_F(SimulatedLine, RecordsEveryFrameExactlyAndIgnoresBytesOutsideFrames)
{
    // Junk comes before and between two complete frames, and the last frame starts with 0x02 but
    // never gets its 0x03, so only CT and SN count as frames.
    const std::string sent = std::string("junk\x02"
                                         "CT\x03") +
                             "noise" + ReaderFrame("SN", "00") + "\x02IL";
    port.WriteText(sent);
    // Waits up to 2 s for both frames to be taken instead of reading, since the answers are not
    // what is checked here.
    ASSERT_TRUE(reader.WaitForFrames(2, 2s));
    EXPECT_EQ(reader.Frames(), (std::vector<std::string>{"\x02"
                                                         "CT\x03",
                                                         "\x02SN00\x03"}));
    // The answers are drained first; then ReceivedBytes must hold every byte sent, noise and the
    // unfinished frame included, while Frames holds only the complete ones.
    ReadUntilSilent();
    EXPECT_EQ(reader.ReceivedBytes(), sent);
    // Clearing empties the frame list as well as the received bytes.
    reader.ClearReceived();
    EXPECT_TRUE(reader.Frames().empty());
}

TEST_F(SimulatedLine, RepliesCanBeReplacedPerCommand)
{
    // A replacement reply is sent verbatim, with no 0x02 or 0x03 added. "123456IL03" keeps "IL03"
    // within the first 10 characters, as the tool expects.
    reader.SetReply("IL", "123456IL03");
    reader.SetReply("W", "W\x05"
                         "F0815F");
    EXPECT_EQ(Exchange(ReaderFrame("IL")), "123456IL03");
    EXPECT_EQ(Exchange(ReaderFrame("W")), "W\x05"
                                          "F0815F");
    // std::nullopt drops the replacement, and IL answers with the built-in framed reply again.
    reader.SetReply("IL", std::nullopt);
    EXPECT_EQ(Exchange(ReaderFrame("IL")), "\x02IL03XK40\x03");
}

TEST_F(SimulatedLine, FaultsChangeTheAnswers)
{
    struct Case {
        const char* name;
        Fault fault;
        std::string frame;
        std::string answer;
    };
    // The garbage answer is built with an explicit length of 6 because it holds a NUL byte, which
    // would cut a plain C string short. The cases run in turn on the same line, each named through
    // SCOPED_TRACE.
    const Case cases[] = {
        {"silent", Fault::Silent, ReaderFrame("CT"), ""},
        {"CT with Y alone", Fault::CtOnlyY, ReaderFrame("CT"), "Y"},
        {"not an XK40", Fault::NotXK40, ReaderFrame("IL"), "\x02IL02XK30\x03"},
        {"garbage", Fault::Garbage, ReaderFrame("CT"), std::string("#\x00?\xFF~\x7F", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader.SetFault(c.fault);
        EXPECT_EQ(test::HexDump(Exchange(c.frame)), test::HexDump(c.answer));
    }
}

// Fifty reads of up to 20 bytes must each bring data within the 60 ms time-out, and none may hold
// the end byte 0x03, so reading until 0x03 would never end.
TEST_F(SimulatedLine, EndlessStreamNeverFallsSilent)
{
    reader.SetFault(Fault::EndlessStream);
    port.WriteText(ReaderFrame("W"));
    std::string chunk;
    for (int i = 0; i < 50; ++i) {
        ASSERT_GT(port.ReadText(chunk, 20), 0) << "chunk " << i;
        EXPECT_EQ(chunk.find('\x03'), std::string::npos);
    }
}

TEST_F(SimulatedLine, UnpluggedInTheDumpTheNextReadFails)
{
    reader.SetPassages(sim::SamplePassages(5, 1));
    // The unplug comes after 12 bytes of the answer: the two start bytes "W" and 0x05, then the
    // first 10 characters of the listing, as checked below.
    reader.SetFault(Fault::UnplugInDump, 12);
    port.WriteText(ReaderFrame("W"));
    std::string received;
    std::string chunk;
    const auto start = SteadyClock::now();
    try {
        // Ten reads of 20 bytes would go far past the 12 bytes sent, so reaching FAIL means no
        // read threw once the line was gone.
        for (int i = 0; i < 10; ++i) {
            port.ReadText(chunk, 20);
            received += chunk;
        }
        FAIL() << "the reads went on after the line was closed";
    } catch (const EComPort& error) {
        EXPECT_EQ(error.ErrorNumber(), 3);
    }
    // Bounds the whole sequence to under 3 s, so the loss must show as a failing read and not be
    // found only by waiting.
    EXPECT_LT(SteadyClock::now() - start, 3s);
    EXPECT_EQ(received, std::string("W\x05") + sim::ListingOf(sim::SamplePassages(5, 1)).substr(0, 10));
    EXPECT_TRUE(reader.Unplugged());
    // Closing a port whose line is gone does not throw.
    EXPECT_NO_THROW(port.ClosePort());
}

TEST_F(SimulatedLine, PaceAndDelaySlowTheAnswers)
{
    reader.SetReply("W", std::string(40, 'x'));
    // The pace counts bytes per second, the unit ParsePace gives ("300baud" becomes 30). The lower
    // bound of 150 ms leaves room for timing slack.
    reader.SetPace(200); // 40 bytes take 200 ms
    auto start = SteadyClock::now();
    EXPECT_EQ(Exchange(ReaderFrame("W")).size(), 40u);
    EXPECT_GE(SteadyClock::now() - start, 150ms);

    reader.SetPace(0);
    // With the pace off, only the reply delay slows the answer. The read time-out goes up to 1000
    // ms so the 100 ms wait is not taken for silence, and the 80 ms bound allows for timer slack.
    reader.SetReplyDelay(100ms);
    port.Timeouts().SetReadTotalConstant(1000);
    start = SteadyClock::now();
    port.WriteText(ReaderFrame("CT"));
    std::string answer;
    // Asking for exactly 2 bytes, the length of CT's answer, lets the read return as soon as both
    // arrive.
    EXPECT_EQ(port.ReadText(answer, 2), 2);
    EXPECT_GE(SteadyClock::now() - start, 80ms);
}

// The faults a field technician meets, on the dump and on the commands.
TEST_F(SimulatedLine, DumpFaultsPauseMuteAndAddNoise)
{
    // A fixed listing keeps the byte counts exact. whole is the full dump answer with its start
    // bytes and end byte.
    const std::string listing = sim::ListingOf(sim::SamplePassages(4, 2));
    reader.SetListing(listing);
    const std::string whole = "W\x05" + listing + "\x03";

    sim::FaultSetting pause;
    pause.fault = Fault::PauseInDump;
    pause.bytes = 30;
    pause.pause = 300ms;
    reader.SetFault(pause);
    port.WriteText(ReaderFrame("W"));
    EXPECT_EQ(ReadUntilSilent(), whole.substr(0, 30)) << "the first read time-out ends it";
    // The first read after 30 bytes times out at 60 ms inside the 300 ms pause. Raising the
    // time-out to 600 ms lets the next read wait the pause out, and the old value is put back for
    // the exchanges that follow.
    port.Timeouts().SetReadTotalConstant(600);
    EXPECT_EQ(ReadUntilSilent(), whole.substr(30)) << "the rest follows the pause";
    port.Timeouts().SetReadTotalConstant(60);

    sim::FaultSetting mute;
    mute.fault = Fault::Unanswered;
    mute.command = "CW";
    // Muting CW leaves every other command answered, as the CT check after it shows.
    reader.SetFault(mute);
    EXPECT_EQ(Exchange(ReaderFrame("CW")), "");
    EXPECT_EQ(reader.Listing(), listing) << "an unanswered command has no effect";
    EXPECT_EQ(Exchange(ReaderFrame("CT")), "\x06Y");

    sim::FaultSetting noise;
    noise.fault = Fault::NoiseInDump;
    noise.bytes = 5;
    reader.SetFault(noise);
    const std::string noisy = Exchange(ReaderFrame("W"));
    // One stray byte follows every 5 real bytes, so byte i of the dump lands at i + i / 5: bytes 0
    // to 4 keep their places, byte 5 moves to 6 and byte 10 to 12.
    ASSERT_EQ(noisy.size(), whole.size() + whole.size() / 5);
    for (std::size_t i = 0; i < whole.size(); ++i)
        EXPECT_EQ(noisy[i + i / 5], whole[i]) << i;
}

TEST_F(SimulatedLine, UnpluggedOnACommandAndPluggedBackIn)
{
    sim::FaultSetting unplug;
    unplug.fault = Fault::UnplugOnCommand;
    unplug.command = "SH";
    reader.SetFault(unplug);
    // CT is answered normally; only the armed command, SH, pulls the line.
    EXPECT_EQ(Exchange(ReaderFrame("CT")), "\x06Y");
    port.WriteText(ReaderFrame("SH", "024122023143005"));
    std::string chunk;
    try {
        // The read fails with the system error EIO instead of timing out empty.
        port.ReadText(chunk, 20);
        ADD_FAILURE() << "the line is still there";
    } catch (const EComPort& error) {
        EXPECT_EQ(error.SystemCode(), EIO);
    }
    EXPECT_TRUE(reader.Unplugged());
    EXPECT_EQ(reader.ClockPayload(), "") << "the clock frame was never taken";
    // The port is closed before Replug so it can be opened afresh on the line the reader gives
    // afterwards.
    port.ClosePort();

    reader.Replug();
    EXPECT_FALSE(reader.Unplugged());
    // Unplugs counts the unplugs so far, here the single one on SH.
    EXPECT_EQ(reader.Unplugs(), 1);
    // The slave path is asked for again after Replug, not reused from before.
    port.SetPort(reader.SlavePath());
    port.OpenPort();
    // Plugged back in, the reader behaves: the unplug happened once.
    EXPECT_EQ(Exchange(ReaderFrame("SH", "024122023143005")), "\x02SHOK\x03");
    EXPECT_EQ(reader.ClockPayload(), "024122023143005");
}

// Two readers behind one adapter: the cable moved from one to the other while
// the port stays open. Each answers with its own version and memory, a
// clearing reaches only the reader on the line, and the frames each one got
// are told apart.
TEST_F(SimulatedLine, SwappedLineReachesTheOtherReaderWithItsOwnMemory)
{
    const std::vector<Passage> first = sim::SamplePassages(3, 7);
    reader.SetPassages(first);
    // Both readers exist from the start. The second has version "32" and its own sample memory,
    // from a fixed count and seed, which must differ from the first reader's so the dumps can be
    // told apart.
    EXPECT_EQ(reader.VersionOf(sim::kSecondReader), "32");
    const std::string second = reader.MemoryOf(sim::kSecondReader);
    ASSERT_EQ(second, sim::ListingOf(sim::SamplePassages(sim::kSecondReaderPassages, sim::kSecondReaderSeed)));
    ASSERT_NE(second, sim::ListingOf(first));

    EXPECT_EQ(Exchange(ReaderFrame("IR")), "\x02IRV33\x03");
    // Swap moves the line to the other reader and returns it, here the second.
    EXPECT_EQ(reader.Swap(), sim::kSecondReader);
    EXPECT_EQ(reader.OnLine(), sim::kSecondReader);
    EXPECT_EQ(Exchange(ReaderFrame("IR")), "\x02IRV32\x03");
    EXPECT_EQ(Exchange(ReaderFrame("W")), "W\x05" + second + "\x03");
    // Clearing on the second reader leaves the first reader's memory as it was set.
    Exchange(ReaderFrame("CW"));
    EXPECT_EQ(reader.MemoryOf(sim::kSecondReader), "");
    EXPECT_EQ(reader.MemoryOf(sim::kFirstReader), sim::ListingOf(first)) << "the reader off the line keeps its memory";

    EXPECT_EQ(reader.Swap(), sim::kFirstReader);
    EXPECT_EQ(Exchange(ReaderFrame("W")), "W\x05" + sim::ListingOf(first) + "\x03");
    // Two swaps: to the second reader and back.
    EXPECT_EQ(reader.Swaps(), 2);
    // Each reader keeps only the frames it got while on the line: IR and W for the first, IR, W
    // and CW for the second.
    EXPECT_EQ(reader.FramesOf(sim::kFirstReader), (std::vector<std::string>{ReaderFrame("IR"), ReaderFrame("W")}));
    EXPECT_EQ(reader.FramesOf(sim::kSecondReader),
              (std::vector<std::string>{ReaderFrame("IR"), ReaderFrame("W"), ReaderFrame("CW")}));
    // Only the two reader indices are accepted; index 2 is refused with std::out_of_range.
    EXPECT_THROW(reader.SetVersionOf(2, "33"), std::out_of_range);
}

// The swap after a number of frames: those frames reach the first reader,
// every later one the second, also when it is armed as a fault beside another
// fault (which stays in force).
TEST_F(SimulatedLine, SwapAfterFramesHappensOnceAtThatFrame)
{
    // The second reader's version is set to "31" so each IR answer shows which reader is on the
    // line.
    reader.SetVersionOf(sim::kSecondReader, "31");
    sim::FaultSetting mute;
    mute.fault = Fault::Unanswered;
    mute.command = "CW";
    reader.SetFault(mute);
    // "swap:2" is armed after the mute, and both stay in force. The optional is dereferenced
    // because the option table shows this text parses.
    reader.SetFault(*sim::ParseFault("swap:2"));
    EXPECT_EQ(Exchange(ReaderFrame("CT")), "\x06Y");
    // The first two frames, CT and this IR, go to the first reader (version 33). The swap follows
    // them, so the next IR already shows 31.
    EXPECT_EQ(Exchange(ReaderFrame("IR")), "\x02IRV33\x03");
    EXPECT_EQ(Exchange(ReaderFrame("IR")), "\x02IRV31\x03");
    EXPECT_EQ(Exchange(ReaderFrame("CW")), "") << "the fault of the line outlived the swap";
    EXPECT_EQ(Exchange(ReaderFrame("IR")), "\x02IRV31\x03");
    EXPECT_EQ(reader.Swaps(), 1);
    // The first reader got CT and IR, the second IR, CW and IR, with one swap in all.
    EXPECT_EQ(reader.FramesOf(sim::kFirstReader).size(), 2u);
    EXPECT_EQ(reader.FramesOf(sim::kSecondReader).size(), 3u);
    EXPECT_NE(reader.MemoryOf(sim::kSecondReader), "") << "an unanswered clearing erases nothing";
}

// A command left unanswered is not taken either: nothing erased, no clock set.
TEST_F(SimulatedLine, MutedCommandsAreNeitherAnsweredNorTaken)
{
    // Setting a memory first makes a wrongly taken CW show up as an emptied listing.
    reader.SetPassages(sim::SamplePassages(2, 3));
    const struct {
        const char* fault;
        std::string frame;
    } cases[] = {{"mute:CW", ReaderFrame("CW")}, {"mute:SH", ReaderFrame("SH", "024122023143005")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case arms one mute parsed from text, and the loop checks that only that command
        // goes unanswered.
        reader.SetFault(*sim::ParseFault(c.fault));
        EXPECT_EQ(Exchange(c.frame), "");
        EXPECT_EQ(Exchange(ReaderFrame("CT")), "\x06Y") << "the other commands are answered";
    }
    EXPECT_EQ(reader.Listing(), sim::ListingOf(sim::SamplePassages(2, 3)));
    // No SH was taken in either case, so the clock payload stays empty.
    EXPECT_EQ(reader.ClockPayload(), "");
}

// Stray bytes inside the challenge after IN: the text after "IN" is no longer
// 18 hexadecimal characters, and taking the strays out gives the challenge.
TEST_F(SimulatedLine, NoiseInTheChallengeBreaksItsEighteenHexadecimalCharacters)
{
    reader.SetChallenge("12345678", 0x37);
    for (const std::size_t strays : {std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
        SCOPED_TRACE(strays);
        sim::FaultSetting noise;
        noise.fault = Fault::NoiseInChallenge;
        noise.bytes = strays;
        reader.SetFault(noise);
        const std::string answer = Exchange(ReaderFrame("IN"));
        ASSERT_EQ(answer.substr(0, 4), "\x06\x02IN");
        ASSERT_EQ(answer.back(), '\x03');
        // The answer starts with 0x06, 0x02, "I", "N" and ends with 0x03, so the challenge is the
        // answer less its first 4 bytes and its last byte. With one stray, 24 bytes give a 19-byte
        // challenge.
        const std::string challenge = answer.substr(4, answer.size() - 5);
        EXPECT_EQ(challenge.size(), 18 + strays);
        std::string hex;
        std::size_t other = 0;
        for (const char c : challenge) {
            // The char is cast to unsigned char because std::isxdigit is undefined for negative
            // values other than EOF.
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += c;
            else
                ++other;
        }
        EXPECT_EQ(other, strays);
        // The hex characters left, in order, are exactly the chained challenge, so the strays are
        // only added and never replace a character.
        EXPECT_EQ(hex, "37063407330630073F");
        // Hex at both ends means no stray comes first or last; the strays sit inside the challenge
        // text.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(challenge.front())) &&
                    std::isxdigit(static_cast<unsigned char>(challenge.back())))
            << "the strays fall inside the challenge: " << challenge;
    }
}

// One pause setting: the option text, the bytes before each pause, the pause length in
// milliseconds and how many pauses the listing must show.
struct PauseCase {
    const char* fault;
    std::size_t bytes;
    int pauseMs;
    std::size_t pauses;
};

void PrintTo(const PauseCase& c, std::ostream* os)
{
    *os << c.fault;
}

class PausesInTheDump : public SimulatedLine, public ::testing::WithParamInterface<PauseCase> {};

// Pauses of any length inside the listing, several in one listing: the
// listing comes whole, with a silence of at least that length after every
// `bytes` bytes and nowhere else.
TEST_P(PausesInTheDump, ListingComesWholeAfterEachPause)
{
    const PauseCase& c = GetParam();
    const std::string listing = sim::ListingOf(sim::SamplePassages(6, 5));
    reader.SetListing(listing);
    const std::string whole = "W\x05" + listing + "\x03";
    reader.SetFault(*sim::ParseFault(c.fault));
    // Reads time out after 100 ms, well under the 250 ms that counts as a silence. Empty reads
    // during a pause just loop while the gap since the last byte keeps growing.
    port.Timeouts().SetReadTotalConstant(100);
    port.WriteText(ReaderFrame("W"));

    std::string received;
    std::vector<std::pair<std::size_t, SteadyClock::duration>> silences; // where, how long
    auto last = SteadyClock::now();
    std::string chunk;
    // The loop gives up after all pauses plus 3 s: 3 × 400 ms + 3 s = 4.2 s for the first case,
    // 1.5 s + 3 s = 4.5 s for the second.
    const auto until = last + std::chrono::milliseconds(c.pauseMs * static_cast<int>(c.pauses)) + 3s;
    while (received.size() < whole.size() && SteadyClock::now() < until) {
        if (port.ReadText(chunk, 1) == 0) // byte by byte: each arrival timed
            continue;
        const auto now = SteadyClock::now();
        // A gap of 250 ms or more between two bytes is a silence, recorded with the count of bytes
        // before it. The wait for the first byte is not counted.
        if (now - last >= 250ms && !received.empty())
            silences.emplace_back(received.size(), now - last);
        received += chunk;
        last = now;
    }
    EXPECT_EQ(received, whole);
    ASSERT_EQ(silences.size(), c.pauses);
    // Loose bounds on the length: the test's own reads may be late on a
    // loaded machine; where the silences fall is exact.
    for (std::size_t i = 0; i < silences.size(); ++i) {
        // The i-th silence follows (i + 1) × bytes bytes: for "pause:30:400:3", after bytes 30, 60
        // and 90.
        EXPECT_EQ(silences[i].first, (i + 1) * c.bytes);
        // The lower bound is three quarters of the pause: 300 ms for 400 ms and 1125 ms for 1500
        // ms, both above the 250 ms that counts as a silence. The upper bound allows a second of
        // lateness.
        EXPECT_GE(silences[i].second, std::chrono::milliseconds(c.pauseMs * 3 / 4));
        EXPECT_LT(silences[i].second, std::chrono::milliseconds(c.pauseMs + 1000));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PausesInTheDump,
                         ::testing::Values(PauseCase{"pause:30:400:3", 30, 400, 3},
                                           PauseCase{"pause:100:1500", 100, 1500, 1}),
                         [](const ::testing::TestParamInfo<PauseCase>& c) {
                             // Names read as the pause count times the length: "3x400ms" and
                             // "1x1500ms".
                             return std::to_string(c.param.pauses) + "x" + std::to_string(c.param.pauseMs) + "ms";
                         });

TEST(SimulatedReaderLink, ReplugPointsTheLinkAtTheNewLine)
{
    test::TempDir dir;
    const std::string link = dir.File("xk40");
    // Built on a path, the reader makes that path a symbolic link to its slave.
    SimulatedReader reader(link);
    // After an unplug the reader plugs back in by itself 50 ms later.
    reader.SetReplugAfter(50ms);
    // With 0 bytes the unplug comes before the first byte of the dump, so the first read fails.
    reader.SetFault(Fault::UnplugInDump, 0);
    TComPort port;
    port.SetPort(link);
    port.Timeouts().SetReadTotalConstant(1000);
    port.OpenPort();
    port.WriteText(ReaderFrame("W"));
    std::string chunk;
    EXPECT_THROW(port.ReadText(chunk, 20), EComPort);
    port.ClosePort();
    // Polls up to 200 × 5 ms = 1 s for the replug, well past the 50 ms set above.
    for (int i = 0; i < 200 && reader.Unplugged(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(reader.Unplugged());
    // After the replug the link points at the reader's current slave path, so opening the same
    // link name again reaches the new line without SetPort.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), reader.SlavePath());
    port.OpenPort();
    port.WriteText(ReaderFrame("CT"));
    EXPECT_EQ(port.ReadText(chunk, 2), 2);
    EXPECT_EQ(chunk, "\x06Y");
}

// The pace holds over a whole answer, to 1 %: at a fast line, where the
// serving loop cannot wake for every byte, and at a slow one, where a
// wake-up a little late for each byte must not add up. The paced readout
// benchmark counts on it: what the line loses shows there as the tool's
// overhead.
struct PaceCase {
    int baud;
    std::size_t bytes;
};

class PaceOfTheLine : public SimulatedLine, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(PaceOfTheLine, HoldsOverAWholeAnswer)
{
    const auto [baud, bytes] = GetParam();
    reader.SetReply("W", std::string(bytes, 'x'));
    reader.SetLineSpeed(baud);
    // The 200 ms read time-out only has to cover the gaps between bytes, so the loop below stops
    // early only if the line stalls.
    port.Timeouts().SetReadTotalConstant(200);
    // Wire time is 10 bit times per byte: 2000 bytes take 2000 × 10 / 115200 ≈ 173.6 ms at 115200
    // baud and ≈ 1.042 s at 19200 baud.
    const std::chrono::duration<double> wire(static_cast<double>(bytes) * 10.0 / baud);
    port.WriteText(ReaderFrame("W"));
    // Timed from the first byte's arrival to the last one's.
    std::string all;
    // The first byte is read alone so the timing starts when it arrives, not when the command was
    // sent.
    ASSERT_EQ(port.ReadText(all, 1), 1);
    const auto first = SteadyClock::now();
    std::string chunk;
    // Each read asks for the rest, so none waits for bytes that never come.
    while (all.size() < bytes && port.ReadText(chunk, static_cast<std::int32_t>(bytes - all.size())) > 0)
        all += chunk;
    ASSERT_EQ(all.size(), bytes);
    const std::chrono::duration<double> took = SteadyClock::now() - first;
    // Timing runs from the first byte to the last, so it covers 1999 of 2000 byte times. At 115200
    // baud that is about 173.5 ms, giving bounds of about 156.2 ms and 180.3 ms.
    const auto rest = wire * (static_cast<double>(bytes - 1) / static_cast<double>(bytes));
    EXPECT_GE(took, rest * 0.9);
    EXPECT_LT(took, rest * 1.01 + 5ms) << "the line runs slower than its speed";
}

INSTANTIATE_TEST_SUITE_P(Speeds, PaceOfTheLine, ::testing::Values(PaceCase{115200, 2000}, PaceCase{19200, 2000}),
                         [](const ::testing::TestParamInfo<PaceCase>& param) {
                             return std::to_string(param.param.baud) + "baud";
                         });

// One option text and what it must parse into. pauses and frames default to 1 and 0, which most
// rows leave as they are.
struct FaultTextCase {
    const char* text;
    std::optional<Fault> fault; // nothing: refused
    std::size_t bytes;
    std::string command;
    int pauseMs;
    std::size_t pauses = 1;
    std::size_t frames = 0;
};

void PrintTo(const FaultTextCase& c, std::ostream* os)
{
    *os << c.text;
}

class FaultOption : public ::testing::TestWithParam<FaultTextCase> {};

TEST_P(FaultOption, ParsesAsXk40SimTakesIt)
{
    // A refused text gives an empty optional, and the row's fault is then empty too. For an
    // accepted text every field is compared, defaults included.
    const auto parsed = sim::ParseFault(GetParam().text);
    ASSERT_EQ(parsed.has_value(), GetParam().fault.has_value());
    if (!parsed)
        return;
    EXPECT_EQ(parsed->fault, *GetParam().fault);
    EXPECT_EQ(parsed->bytes, GetParam().bytes);
    EXPECT_EQ(parsed->command, GetParam().command);
    EXPECT_EQ(parsed->pause.count(), GetParam().pauseMs);
    EXPECT_EQ(parsed->pauses, GetParam().pauses);
    EXPECT_EQ(parsed->frames, GetParam().frames);
}

// Defaults when a number is left out: "unplug" unplugs after 100 bytes, "pause" waits 2000 ms
// after 100 bytes, "in-noise" adds 3 strays and "noise" has a period of 7. Refused are a missing
// command or count, extra fields, non-numeric values, unknown names and zero for noise, in-noise
// or the pause count. "swap:0" and "pause:0:400" are accepted, but "pause:0:400:2" is not.
INSTANTIATE_TEST_SUITE_P(
    Texts, FaultOption,
    ::testing::Values(
        FaultTextCase{"silent", Fault::Silent, 0, "", 0}, FaultTextCase{"unplug", Fault::UnplugInDump, 100, "", 0},
        FaultTextCase{"unplug:12", Fault::UnplugInDump, 12, "", 0},
        FaultTextCase{"pause", Fault::PauseInDump, 100, "", 2000},
        FaultTextCase{"pause:40:700", Fault::PauseInDump, 40, "", 700},
        FaultTextCase{"pause:100:5000:3", Fault::PauseInDump, 100, "", 5000, 3},
        FaultTextCase{"pause:0:400", Fault::PauseInDump, 0, "", 400},
        FaultTextCase{"mute:CW", Fault::Unanswered, 0, "CW", 0},
        FaultTextCase{"mute:SH", Fault::Unanswered, 0, "SH", 0},
        FaultTextCase{"in-noise", Fault::NoiseInChallenge, 3, "", 0},
        FaultTextCase{"in-noise:1", Fault::NoiseInChallenge, 1, "", 0},
        FaultTextCase{"swap:4", Fault::SwapAfterFrames, 0, "", 0, 1, 4},
        FaultTextCase{"swap:0", Fault::SwapAfterFrames, 0, "", 0, 1, 0},
        FaultTextCase{"mute:W", Fault::Unanswered, 0, "W", 0},
        FaultTextCase{"unplug-on:SH", Fault::UnplugOnCommand, 0, "SH", 0},
        FaultTextCase{"noise", Fault::NoiseInDump, 7, "", 0}, FaultTextCase{"noise:3", Fault::NoiseInDump, 3, "", 0},
        FaultTextCase{"mute", std::nullopt, 0, "", 0}, FaultTextCase{"pause:x", std::nullopt, 0, "", 0},
        FaultTextCase{"noise:0", std::nullopt, 0, "", 0}, FaultTextCase{"unplug:1:2", std::nullopt, 0, "", 0},
        FaultTextCase{"pause:100:400:0", std::nullopt, 0, "", 0},
        FaultTextCase{"pause:0:400:2", std::nullopt, 0, "", 0}, FaultTextCase{"pause:1:2:3:4", std::nullopt, 0, "", 0},
        FaultTextCase{"in-noise:0", std::nullopt, 0, "", 0}, FaultTextCase{"swap", std::nullopt, 0, "", 0},
        FaultTextCase{"swap:two", std::nullopt, 0, "", 0}, FaultTextCase{"swap:1:2", std::nullopt, 0, "", 0},
        FaultTextCase{"wobble", std::nullopt, 0, "", 0}),
    [](const ::testing::TestParamInfo<FaultTextCase>& param) {
        // Characters other than letters and digits become underscores, so "pause:40:700" names its
        // test "pause_40_700"; each row's text gives a distinct name.
        std::string name;
        for (const char c : std::string(param.param.text))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(SimulatedReaderOptions, PaceInBytesOrBaud)
{
    // A plain number is taken as bytes per second, and a "baud" suffix divides by 10 bits per
    // byte, so "110baud" gives 11.0. A suffix with no number, a negative value or an empty string
    // is refused.
    EXPECT_EQ(sim::ParsePace("960"), 960.0);
    EXPECT_EQ(sim::ParsePace("300baud"), 30.0);
    EXPECT_EQ(sim::ParsePace("110baud"), 11.0);
    EXPECT_EQ(sim::ParsePace("baud"), std::nullopt);
    EXPECT_EQ(sim::ParsePace("-5"), std::nullopt);
    EXPECT_EQ(sim::ParsePace(""), std::nullopt);
}

TEST(SimulatedReaderLink, LinkPointsAtTheSlaveAndGoesWithTheReader)
{
    test::TempDir dir;
    const std::string link = dir.File("xk40");
    {
        SimulatedReader reader(link);
        // The reader makes the given path a symbolic link to its slave.
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), reader.SlavePath());
        TComPort port;
        port.SetPort(link);
        EXPECT_NO_THROW(port.OpenPort());
        // A second reader takes the link over.
        SimulatedReader second(link);
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), second.SlavePath());
    }
    // symlink_status is used because exists on the path itself would follow the link. This checks
    // that no link is left at all, dangling or not, once both readers are gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SimulatedReaderLink, RefusedLinkLeavesNoDescriptorOpen)
{
    // Counts this process's open descriptors through /proc/self/fd; the iterator's own descriptor
    // is counted the same way both times.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    test::TempDir dir;
    const std::string taken = dir.File("xk40");
    test::TempDir::WriteBytes(taken, "not a link");
    const auto before = openDescriptors();
    // A path already taken by a regular file is refused with filesystem_error; the file is left
    // untouched and no descriptor stays open.
    EXPECT_THROW(SimulatedReader reader(taken), std::filesystem::filesystem_error);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(test::TempDir::ReadBytes(taken), "not a link");
}

TEST(SimulatedReaderChain, EncodesAsTheReaderDoes)
{
    // Encoding an empty text gives only the starting byte in hex, here "05".
    EXPECT_EQ(sim::EncodeChained("12345678", 0x37), "37063407330630073F");
    EXPECT_EQ(sim::EncodeChained("", 0x05), "05");
    EXPECT_EQ(sim::DecodeChained("37063407330630073F"), "12345678");
    const std::string bytes("\x00\xFF\x80Z", 4);
    // A round trip through a NUL, 0xFF and 0x80 must give the same bytes back. The string is built
    // with an explicit length of 4 to keep the NUL.
    EXPECT_EQ(sim::DecodeChained(sim::EncodeChained(bytes, 0x59)), bytes);
}

TEST(SimulatedReaderMemory, SamplePassagesArePlausibleAndRepeatable)
{
    const std::vector<Passage> passages = sim::SamplePassages(25, 40);
    ASSERT_EQ(passages.size(), 25u);
    // The same count and seed must give the same listing again.
    EXPECT_EQ(sim::ListingOf(passages), sim::ListingOf(sim::SamplePassages(25, 40)));
    int newer = 0;
    for (const Passage& p : passages) {
        EXPECT_TRUE(p.hour >= 0 && p.hour < 24 && p.minute >= 0 && p.minute < 60);
        EXPECT_TRUE(p.day >= 1 && p.day <= 31 && p.month >= 1 && p.month <= 12);
        EXPECT_TRUE(p.badge.size() == 8 || p.badge.size() == 10) << p.badge;
        EXPECT_EQ(p.badge.find_first_not_of("0123456789"), std::string::npos);
        newer += p.badge.size() == 10;
    }
    // Five of these 25 badges have 10 digits, the rest 8.
    EXPECT_EQ(newer, 5);
    EXPECT_EQ(sim::PassageRecord({8, 5, 1, 3, "12345678"}), "F0805010312345678F");
}

} // namespace
} // namespace brindor
