// The reader session's handshake and traces, over a real pseudo-terminal
// against the simulated reader, with this program's time-outs.

#include "link/ReaderSession.h"
#include "link/ComPort.h"
#include "log/Logger.h"
#include "sim/SimulatedReader.h"
#include "support/SimCases.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace brindor {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::SimulatedReader;
using test::SpeedCase;

class SessionOnSimulator : public ::testing::Test {
protected:
    SessionOnSimulator()
    {
        port.SetPort(reader.SlavePath());
        port.SetBaudRate(TBaudRate::br19200);
        port.Timeouts().SetReadTotalMultiplier(1);
        port.Timeouts().SetReadTotalConstant(255);
    }

    // The command letters of each frame the reader received.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> commands;
        for (const std::string& frame : reader.Frames())
            commands.push_back(frame.substr(1, frame.size() - 2));
        return commands;
    }

    // The exception text of ConnectReader, or the empty text when it passes.
    std::string Connect()
    {
        try {
            session.ConnectReader();
        } catch (const Exception& error) {
            return error.Message();
        }
        return {};
    }

    SimulatedReader reader;
    TComPort port;
    TReaderSession session{port};
};

struct HandshakeCase {
    const char* name;
    std::function<void(SimulatedReader&)> setup;
    std::string error; // empty: the handshake passes
    std::string version;
    std::vector<std::string> commands;
};

void PrintTo(const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<std::string> kAll{"CT", "IL", "IR"};
const std::vector<std::string> kUpToIL{"CT", "IL"};
const std::vector<std::string> kCTOnly{"CT"};
const std::string kOld = "old"; // the version before the handshake

class Handshake : public SessionOnSimulator, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, OutcomeOfTheSimulatedReplies)
{
    const HandshakeCase& c = GetParam();
    c.setup(reader);
    session.ReaderVersion = kOld;
    EXPECT_EQ(Connect(), c.error);
    EXPECT_EQ(port.Connected(), c.error.empty());
    EXPECT_EQ(session.ReaderVersion, c.version);
    reader.WaitForFrames(c.commands.size(), 2s);
    EXPECT_EQ(Commands(), c.commands);
}

// The outcomes of the connection test, the identification and the version
// read, reply by reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, Handshake,
    ::testing::Values(HandshakeCase{"ReaderAnswers", [](SimulatedReader&) {}, "", "33", kAll},
                      HandshakeCase{"CTAnsweredYAloneFails", [](SimulatedReader& r) { r.SetFault(Fault::CtOnlyY); },
                                    kNoReaderAnswer, kOld, kCTOnly},
                      HandshakeCase{"AnyFirstCharacterThenYPasses", [](SimulatedReader& r) { r.SetReply("CT", "?Y"); },
                                    "", "33", kAll},
                      HandshakeCase{"SilentLineFails", [](SimulatedReader& r) { r.SetFault(Fault::Silent); },
                                    kNoReaderAnswer, kOld, kCTOnly},
                      HandshakeCase{"GarbageFails", [](SimulatedReader& r) { r.SetFault(Fault::Garbage); },
                                    kNoReaderAnswer, kOld, kCTOnly},
                      HandshakeCase{"NotAnXK40Fails", [](SimulatedReader& r) { r.SetFault(Fault::NotXK40); },
                                    kNotAnXK40Reader, kOld, kUpToIL},
                      HandshakeCase{"IL03AfterControlCharactersPasses",
                                    [](SimulatedReader& r) { r.SetReply("IL", "\x02\x02\x02IL03\x03"); }, "", "33",
                                    kAll},
                      HandshakeCase{"IL03EndingOnTheTenthPasses",
                                    [](SimulatedReader& r) { r.SetReply("IL", "123456IL03"); }, "", "33", kAll},
                      HandshakeCase{"IL03StartingAfterTheSeventhFails",
                                    [](SimulatedReader& r) { r.SetReply("IL", "1234567IL03"); }, kNotAnXK40Reader, kOld,
                                    kUpToIL},
                      HandshakeCase{"SilentAfterIRLeavesTheVersionEmpty",
                                    [](SimulatedReader& r) { r.SetReply("IR", ""); }, "", "", kAll},
                      HandshakeCase{"ShortIRAnswerGivesWhatCame",
                                    [](SimulatedReader& r) { r.SetReply("IR", "\x02IRV4"); }, "", "4", kAll},
                      HandshakeCase{"Version32", [](SimulatedReader& r) { r.SetVersion("32"); }, "", "32", kAll}),
    [](const ::testing::TestParamInfo<HandshakeCase>& handshake) { return std::string(handshake.param.name); });

TEST_F(SessionOnSimulator, AlreadyOpenSendsNothing)
{
    ASSERT_EQ(Connect(), "");
    reader.ClearReceived();
    reader.SetVersion("40");
    session.ConnectReader();
    EXPECT_EQ(session.ReaderVersion, "33");
    // A frame sent afterwards is the first the reader sees.
    session.SendToReader(ReaderFrame("CW"));
    ASSERT_TRUE(reader.WaitForFrames(1, 2s));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"CW"}));
}

TEST_F(SessionOnSimulator, AfterAFailureTheNextConnectRepeatsTheWholeHandshake)
{
    reader.SetFault(Fault::NotXK40);
    EXPECT_EQ(Connect(), kNotAnXK40Reader);
    EXPECT_FALSE(port.Connected());
    reader.SetFault(Fault::None);
    EXPECT_EQ(Connect(), "");
    reader.WaitForFrames(5, 2s);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"CT", "IL", "CT", "IL", "IR"}));
}

TEST_F(SessionOnSimulator, PortThatCannotOpenSendsNothing)
{
    port.SetPort("/dev/brindor-no-such-port");
    try {
        session.ConnectReader();
        FAIL() << "no error";
    } catch (const EComPort& error) {
        EXPECT_EQ(error.ErrorNumber(), 1);
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(reader.ReceivedBytes(), "");
}

TEST_F(SessionOnSimulator, UnpluggedDuringTheDumpFailsWithoutHanging)
{
    ASSERT_EQ(Connect(), "");
    reader.SetPassages(sim::SamplePassages(10, 3));
    reader.SetFault(Fault::UnplugInDump, 45);
    port.WriteText(ReaderFrame("W"));
    std::string chunk;
    std::string received;
    const auto start = std::chrono::steady_clock::now();
    try {
        for (int i = 0; i < 20; ++i) {
            session.ReceiveFromReader(chunk, 20);
            received += chunk;
        }
        FAIL() << "the reads went on after the line was closed";
    } catch (const EComPort& error) {
        EXPECT_EQ(error.ErrorNumber(), 3);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(received.size(), 45u);
    EXPECT_NO_THROW(port.ClosePort());
}

// A reader port in memory that answers the handshake and fails its n-th
// transfer (0: the CT frame) the way a vanishing device does.
class PortFailingAt final : public IReaderPort {
public:
    explicit PortFailingAt(int failing) : m_failing(failing) {}

    bool Connected() const override { return m_open; }
    void OpenPort() override
    {
        m_open = true;
        ++opens;
    }
    void ClosePort() override { m_open = false; }
    std::int32_t WriteText(const std::string& text) override
    {
        Transfer(comerror::WriteFailed);
        if (text == ReaderFrame("CT"))
            m_input = "\x06Y";
        else if (text == ReaderFrame("IL"))
            m_input = "\x02IL03XK40\x03";
        else if (text == ReaderFrame("IR"))
            m_input = "\x02IRV33\x03";
        return static_cast<std::int32_t>(text.size());
    }
    std::int32_t ReadText(std::string& dest, std::int32_t count) override
    {
        Transfer(comerror::ReadFailed);
        dest = m_input.substr(0, static_cast<std::size_t>(count));
        m_input.erase(0, dest.size());
        return static_cast<std::int32_t>(dest.size());
    }

    int opens = 0;

private:
    void Transfer(int errorNumber)
    {
        if (m_transfers++ == m_failing)
            throw EComPort(errorNumber, EIO);
    }

    int m_failing;
    int m_transfers = 0;
    bool m_open = false;
    std::string m_input;
};

TEST(SessionHandshake, PortFailureLeavesNoUnidentifiedConnectionOpen)
{
    // CT, two reads, IL, one read, IR, three reads: nine transfers.
    for (int failing = 0; failing < 9; ++failing) {
        SCOPED_TRACE("transfer " + std::to_string(failing) + " fails");
        PortFailingAt port(failing);
        TReaderSession session(port);
        session.ReaderVersion = "31";
        EXPECT_THROW(session.ConnectReader(), EComPort);
        EXPECT_FALSE(port.Connected());
        if (failing < 7) { // the version is read by transfer 7
            EXPECT_EQ(session.ReaderVersion, "31");
        }
        // The next operation starts over, from opening the port.
        EXPECT_NO_THROW(session.ConnectReader());
        EXPECT_EQ(port.opens, 2);
        EXPECT_EQ(session.ReaderVersion, "33");
    }
}

// ---------------------------------------------------------------------------
// The reader on the line is the reader identified
// ---------------------------------------------------------------------------

struct ChangeCase {
    const char* name;
    std::function<void(TComPort&, SimulatedReader&)> change;
    bool identifiesAgain;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdentifyAgain : public SessionOnSimulator, public ::testing::WithParamInterface<ChangeCase> {};

// A change of port or of a line setting (from the Params page, with the port
// open) may put another reader on the line, or make the same one answer
// differently: the next operation identifies it again. (A pseudo-terminal
// refuses data bits and parity other than 8N, so those are left out; they
// pass the same way as the speed.)
TEST_P(IdentifyAgain, AfterAChangeOfPortOrLineSetting)
{
    ASSERT_EQ(Connect(), "");
    ASSERT_TRUE(reader.WaitForFrames(3, 2s));
    reader.ClearReceived();
    reader.SetVersion("32");
    GetParam().change(port, reader);
    session.ConnectReader();
    EXPECT_TRUE(session.Identified());
    if (GetParam().identifiesAgain) {
        ASSERT_TRUE(reader.WaitForFrames(3, 2s));
        EXPECT_EQ(Commands(), (std::vector<std::string>{"CT", "IL", "IR"}));
        EXPECT_EQ(session.ReaderVersion, "32");
    } else {
        EXPECT_EQ(Commands(), std::vector<std::string>{});
        EXPECT_EQ(session.ReaderVersion, "33");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IdentifyAgain,
    ::testing::Values(
        ChangeCase{"NothingChanged", [](TComPort&, SimulatedReader&) {}, false},
        ChangeCase{"SameSpeedAgain", [](TComPort& p, SimulatedReader&) { p.SetBaudRate(TBaudRate::br19200); }, false},
        ChangeCase{"Speed", [](TComPort& p, SimulatedReader&) { p.SetBaudRate(TBaudRate::br9600); }, true},
        ChangeCase{"StopBits", [](TComPort& p, SimulatedReader&) { p.SetStopBits(TStopBits::sbTwoStopBits); }, true},
        // Another name for the same device still counts as another port.
        ChangeCase{"PortName",
                   [](TComPort& p, SimulatedReader& r) { p.SetPort("/dev/pts/../pts/" + r.SlavePath().substr(9)); },
                   true},
        ChangeCase{"ClosedAndOpenedAgain",
                   [](TComPort& p, SimulatedReader&) {
                       p.ClosePort();
                       p.OpenPort();
                   },
                   true}),
    [](const ::testing::TestParamInfo<ChangeCase>& c) { return std::string(c.param.name); });

// A port that fails (here: a read refused for a reason other than a vanished
// device) leaves the port open but the reader unidentified.
TEST(SessionIdentity, AnyPortErrorForgetsTheIdentification)
{
    class RefusingRead final : public IReaderPort {
    public:
        bool Connected() const override { return open; }
        void OpenPort() override { open = true; }
        void ClosePort() override { open = false; }
        std::int32_t WriteText(const std::string& text) override
        {
            frames.push_back(text);
            if (text == ReaderFrame("CT"))
                input = "\x06Y";
            else if (text == ReaderFrame("IL"))
                input = "\x02IL03XK40\x03";
            else if (text == ReaderFrame("IR"))
                input = "\x02IRV33\x03";
            return static_cast<std::int32_t>(text.size());
        }
        std::int32_t ReadText(std::string& dest, std::int32_t count) override
        {
            if (refuse)
                throw EComPort(comerror::ReadFailed, EINVAL);
            dest = input.substr(0, static_cast<std::size_t>(count));
            input.erase(0, dest.size());
            return static_cast<std::int32_t>(dest.size());
        }
        bool open = false;
        bool refuse = false;
        std::string input;
        std::vector<std::string> frames;
    } port;
    TReaderSession session(port);
    session.ConnectReader();
    ASSERT_TRUE(session.Identified());
    port.refuse = true;
    std::string dest;
    EXPECT_THROW(session.ReceiveFromReader(dest, 20), EComPort);
    EXPECT_TRUE(port.open);
    EXPECT_FALSE(session.Identified());
    port.refuse = false;
    session.ConnectReader();
    EXPECT_EQ(port.frames.size(), 6u);
    EXPECT_TRUE(session.Identified());
}

// ---------------------------------------------------------------------------
// Every speed of the table, every time
// ---------------------------------------------------------------------------

class HandshakeAtEverySpeed : public SessionOnSimulator, public ::testing::WithParamInterface<SpeedCase> {};

// The reader paces its answers byte by byte at the line's speed, as a UART
// does: a read that started before the answer was complete must not be
// judged on what had arrived (at 300 baud the ten characters after IL take a
// third of a second; at 9600 a read often finds two of them waiting).
TEST_P(HandshakeAtEverySpeed, ReadsTheVersionWholeEveryTime)
{
    port.SetBaudRate(GetParam().rate);
    reader.SetLineSpeed(GetParam().baud);
    const int tries = GetParam().baud >= 2400 ? 8 : 2;
    for (int i = 0; i < tries; ++i) {
        SCOPED_TRACE("try " + std::to_string(i + 1));
        session.ReaderVersion.clear();
        EXPECT_EQ(Connect(), "");
        EXPECT_EQ(session.ReaderVersion, "33");
        if (i + 1 < tries)
            port.ClosePort();
    }
    std::string rest;
    EXPECT_EQ(session.ReceiveFromReader(rest, 20), 0) << "nothing of the answer is left: " << rest;
}

INSTANTIATE_TEST_SUITE_P(BaudTable, HandshakeAtEverySpeed, test::EveryBaudRate(), test::SpeedCaseName);

TEST(SessionTiming, CharacterTimeFollowsTheLineSettings)
{
    TComPort port;
    port.SetBaudRate(TBaudRate::br300);
    EXPECT_DOUBLE_EQ(port.CharacterMilliseconds(), 10 * 1000.0 / 300); // 8N1
    port.Parity().SetBits(TParityBits::prEven);
    port.SetStopBits(TStopBits::sbTwoStopBits);
    EXPECT_DOUBLE_EQ(port.CharacterMilliseconds(), 12 * 1000.0 / 300);
    port.SetStopBits(TStopBits::sbOneStopBit);
    port.SetDataBits(TDataBits::dbFive);
    port.SetStopBits(TStopBits::sbOne5StopBits);
    EXPECT_DOUBLE_EQ(port.CharacterMilliseconds(), 8.5 * 1000.0 / 300);
}

// ---------------------------------------------------------------------------
// Stale input, unplugged adapter, a window kept alive
// ---------------------------------------------------------------------------

TEST_F(SessionOnSimulator, PrepareDiscardsWhatTheLineStillHolds)
{
    ASSERT_EQ(Connect(), "");
    reader.Inject(std::string(300, 'F') + "\x03");
    std::this_thread::sleep_for(50ms);
    reader.ClearReceived();
    session.PrepareExchange();
    // Identified again, port open or not: another reader may be on the cable.
    EXPECT_EQ(reader.Frames(), (std::vector<std::string>{ReaderFrame("CT"), ReaderFrame("IL"), ReaderFrame("IR")}));
    std::string rest;
    EXPECT_EQ(session.ReceiveFromReader(rest, 20), 0);
}

// A listing's last chunk, shorter than a read asks for, is handed over once
// the line pauses, not after a whole read time-out of its own: only the
// empty read after it waits that long (the silence that ends a listing).
TEST_F(SessionOnSimulator, AShortLastChunkEndsAtThePauseAndTheEmptyReadWaitsTheTimeOut)
{
    ASSERT_EQ(Connect(), "");
    reader.SetReply("W", std::string(30, 'x'));
    reader.SetLineSpeed(19200); // 30 characters take 16 ms, byte by byte
    session.WriteToPort(ReaderFrame("W"));
    const auto start = std::chrono::steady_clock::now();
    std::string all;
    std::string chunk;
    while (all.size() < 30 && session.ReceiveFromReader(chunk, 20) > 0)
        all += chunk;
    EXPECT_EQ(all, std::string(30, 'x'));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms) << "a chunk waited for a whole time-out (275 ms)";
    const auto silence = std::chrono::steady_clock::now();
    EXPECT_EQ(session.ReceiveFromReader(chunk, 20), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - silence, 274ms);
}

// A line proven quiet by the silent read that ended the last exchange is
// not waited for again while the port stays open and nothing has come
// since; what did come since is discarded, with the whole wait, and a port
// opened again knows nothing of the line's past.
TEST_F(SessionOnSimulator, ALineQuietSinceTheLastReadIsNotWaitedForAgain)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_EQ(Connect(), "");
    reader.SetReply("W", "W\x05\x03");
    std::string chunk;
    const auto readListing = [&] {
        session.WriteToPort(ReaderFrame("W"));
        while (session.ReceiveFromReader(chunk, 20) > 0) {
        }
        session.ReaderFinished();
    };
    readListing();
    auto start = Clock::now();
    reader.ClearReceived();
    session.PrepareExchange();
    EXPECT_LT(Clock::now() - start, 150ms) << "the quiet line was waited for again";
    EXPECT_EQ(Commands(), (std::vector<std::string>{"CT", "IL", "IR"})) << "the reader is identified all the same";

    readListing();
    reader.Inject("F0916120322F\x03"); // the reader talks after the silent read
    ASSERT_TRUE(reader.WaitUntilSent(1s));
    // The terminal hands what was written over to the port a moment later.
    for (int i = 0; i < 200 && port.InputWaiting().value_or(0) < 13; ++i)
        std::this_thread::sleep_for(5ms);
    start = Clock::now();
    EXPECT_EQ(session.DiscardPendingInput(), 13u);
    EXPECT_GE(Clock::now() - start, 274ms);

    port.ClosePort();
    port.OpenPort();
    start = Clock::now();
    EXPECT_EQ(session.DiscardPendingInput(), 0u);
    EXPECT_GE(Clock::now() - start, 274ms);
}

TEST_F(SessionOnSimulator, ALineThatNeverFallsQuietStopsTheOperation)
{
    reader.SetFault(Fault::EndlessStream);
    ASSERT_EQ(Connect(), "");
    port.WriteText(ReaderFrame("W")); // the endless answer starts
    session.SetDiscardLimit(300ms);
    try {
        session.PrepareExchange();
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), kLineNeverQuiet);
    }
    reader.SetFault(Fault::None); // the stream ends
    session.SetDiscardLimit(TReaderSession::kDiscardLimit);
    EXPECT_NO_THROW(session.PrepareExchange());
}

TEST_F(SessionOnSimulator, UnpluggedAdapterClosesThePortAndTheNextConnectionIdentifiesAgain)
{
    test::TempDir dir;
    const std::string link = dir.File("xk40");
    SimulatedReader plugged(link);
    port.SetPort(link);
    TReaderSession linked(port);
    linked.ConnectReader();
    plugged.SetPassages(sim::SamplePassages(10, 3));
    plugged.SetFault(Fault::UnplugInDump, 45);
    linked.WriteToPort(ReaderFrame("W"));
    std::string chunk;
    try {
        for (int i = 0; i < 20; ++i)
            linked.ReceiveFromReader(chunk, 20);
        FAIL() << "the reads went on after the line was closed";
    } catch (const ELinkLost& error) {
        EXPECT_EQ(error.Message(), LinkLostMessage(link));
        EXPECT_EQ(error.ErrorNumber(), 3);
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(linked.Identified());

    plugged.Replug();
    plugged.ClearReceived();
    EXPECT_NO_THROW(linked.PrepareExchange());
    ASSERT_TRUE(plugged.WaitForFrames(3, 2s));
    EXPECT_TRUE(linked.Identified());
}

TEST_F(SessionOnSimulator, HandshakeKeepsTheWindowAlive)
{
    int calls = 0;
    session.SetKeepAlive([&calls] { ++calls; });
    ASSERT_EQ(Connect(), "");
    EXPECT_GE(calls, 6);
}

// The debug log's lines of the exchange, markers left out.
class TracedSession : public SessionOnSimulator {
protected:
    TracedSession() : logger(dir.File("debug.log")) { AppLogger = &logger; }
    ~TracedSession() override { AppLogger = nullptr; }

    std::vector<std::string> Traces() const
    {
        std::vector<std::string> traces;
        for (const std::string& line : logger.Lines)
            if (line.rfind("-write: ", 0) == 0 || line.rfind("-Read: ", 0) == 0)
                traces.push_back(line);
        return traces;
    }

    test::TempDir dir;
    TLogger logger;
};

TEST_F(TracedSession, HandshakeIsTracedFrameByFrameAndReadByRead)
{
    ASSERT_EQ(Connect(), "");
    EXPECT_EQ(Traces(), (std::vector<std::string>{"-write: #2CT#3", "-Read: #6", "-Read: Y", "-write: #2IL#3",
                                                  "-Read: #2IL03XK40#3", "-write: #2IR#3", "-Read: #2IRV", "-Read: 33",
                                                  "-Read: #3"}));
    // With the port open, nothing more is traced.
    session.ConnectReader();
    EXPECT_EQ(Traces().size(), 9u);
}

TEST_F(TracedSession, DiscardedInputIsCountedInTheLog)
{
    ASSERT_EQ(Connect(), "");
    reader.Inject("stale bytes");
    std::this_thread::sleep_for(50ms);
    session.PrepareExchange();
    EXPECT_NE(std::find(logger.Lines.begin(), logger.Lines.end(), "-Discarded: 11"), logger.Lines.end());
}

TEST_F(TracedSession, EmptyReadTracesTheBareLabel)
{
    reader.SetFault(Fault::Silent);
    EXPECT_EQ(Connect(), kNoReaderAnswer);
    EXPECT_EQ(Traces(), (std::vector<std::string>{"-write: #2CT#3", "-Read: ", "-Read: "}));
}

} // namespace
} // namespace brindor
