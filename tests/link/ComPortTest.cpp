// The serial port over real pseudo-terminals, and its setting rules over a
// recording device.

#include "link/ComPort.h"
#include "LineSpeed.h"
#include "base/Convert.h"
#include "link/ComDevice.h"
#include "link/ComPort_posix.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace brindor {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A pseudo-terminal pair. The test plays the far end on the master; it also
// keeps a descriptor of the slave, to inspect the line the port set up.
class PtyPair {
public:
    PtyPair()
    {
        // openpty gives both ends of a fresh pseudo-terminal; if it fails, the throw fails the
        // test.
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        tcgetattr(m_slave, &raw);
        // Raw mode keeps the terminal layer from echoing or translating bytes, so what one side
        // writes arrives unchanged.
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
        char name[128];
        ptsname_r(m_master, name, sizeof name);
        // The slave's path is the name the port under test opens.
        m_path = name;
    }
    ~PtyPair()
    {
        CloseMaster();
        ::close(m_slave);
    }

    const std::string& Path() const { return m_path; }
    int Slave() const { return m_slave; }

    void Send(const std::string& bytes) const
    {
        // A short write would leave the far end sending less than the test expects, so it fails
        // the test.
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the port's side has bytes to read (the kernel moves them
    // across asynchronously).
    bool WaitUntilReadable() const
    {
        pollfd p{m_slave, POLLIN, 0};
        // Waits at most 2000 ms and is true only when bytes are ready.
        return poll(&p, 1, 2000) == 1;
    }
    int Waiting() const
    {
        int count = 0;
        // FIONREAD counts the bytes queued on the port's side that no read has taken yet.
        ioctl(m_slave, FIONREAD, &count);
        return count;
    }
    // What the port sent, collected until `count` bytes or 2 s.
    std::string Received(std::size_t count) const
    {
        std::string bytes;
        const auto end = SteadyClock::now() + 2s;
        // Polls in 100 ms steps so a slow hand-over by the kernel is still collected, and stops
        // early once count bytes are in.
        while (bytes.size() < count && SteadyClock::now() < end) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char buffer[256];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0)
                    bytes.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return bytes;
    }
    bool MasterHasData() const
    {
        pollfd p{m_master, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // The adapter is unplugged: the port's side hangs up.
    void CloseMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        // Reset to -1 so the destructor does not close the descriptor a second time.
        m_master = -1;
    }
    termios Line() const
    {
        termios t{};
        tcgetattr(m_slave, &t);
        return t;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// A port on a pseudo-terminal with this program's time-outs.
class PortOnPty : public ::testing::Test {
protected:
    PortOnPty()
    {
        port.SetPort(pty.Path());
        port.SetBaudRate(TBaudRate::br19200);
        // With a multiplier of 1 and a constant of 255, a read times out after count + 255 ms: a
        // read for 5 bytes gives up after 260 ms.
        port.Timeouts().SetReadTotalMultiplier(1);
        port.Timeouts().SetReadTotalConstant(255);
    }

    static long long MillisecondsSince(SteadyClock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    }

    // The far end sends `bytes` shortly after the read that follows has begun.
    std::jthread SendSoon(std::string bytes)
    {
        // The bytes are captured by value because the caller's string may be gone when the thread
        // runs. The jthread joins when destroyed, so the test cannot end before the send.
        return std::jthread([this, bytes] {
            std::this_thread::sleep_for(50ms);
            pty.Send(bytes);
        });
    }

    PtyPair pty;
    TComPort port;
};

template <typename F> EComPort CatchComError(F&& call)
{
    try {
        call();
    } catch (const EComPort& error) {
        return error;
    }
    // Nothing was thrown, so the failure is recorded and a number-0 error returned; the caller's
    // checks still run and fail.
    ADD_FAILURE() << "no EComPort raised";
    return EComPort(0);
}

// ---------------------------------------------------------------------------
// Errors and ordinals

TEST(ComPortErrors, MessageCarriesTheSystemCodeWhenThereIsOne)
{
    // An error made with a system code appends it to its message; number 19 has none, so
    // SystemCode is -1.
    EXPECT_EQ(EComPort(1, 2).Message(), "Unable to open com port (win error code: 2)");
    EXPECT_EQ(EComPort(23, 13).Message(), "Registry error (win error code: 13)");
    EXPECT_EQ(EComPort(19).Message(), "Cannot change led state if ComPort is selected");
    EXPECT_EQ(EComPort(19).SystemCode(), -1);
    EXPECT_EQ(EComPort(7, 22).ErrorNumber(), 7);
    // Numbers outside the table, 0 and 24 here, give an empty text.
    EXPECT_STREQ(ComErrorText(0), "");
    EXPECT_STREQ(ComErrorText(24), "");
    EXPECT_STREQ(ComErrorText(18), "Link (un)registration failed");
}

TEST(ComPortOrdinals, OnlyTheTablesOrdinalsConvert)
{
    // Only 0 to 15 are baud ordinals; an actual rate such as 19200 is not one.
    for (const int bad : {-1, 16, 19200})
        EXPECT_FALSE(BaudRateFromOrdinal(bad)) << bad;
    EXPECT_EQ(BaudRateFromOrdinal(0), TBaudRate::brCustom);
    EXPECT_EQ(BaudRateFromOrdinal(15), TBaudRate::br256000);
    EXPECT_EQ(DataBitsFromOrdinal(3), TDataBits::dbEight);
    EXPECT_FALSE(DataBitsFromOrdinal(4));
    EXPECT_EQ(StopBitsFromOrdinal(2), TStopBits::sbTwoStopBits);
    EXPECT_FALSE(StopBitsFromOrdinal(3));
    EXPECT_EQ(ParityBitsFromOrdinal(4), TParityBits::prSpace);
    EXPECT_FALSE(ParityBitsFromOrdinal(5));
}

TEST(ComPortSettings, DefaultsOfTheComponent)
{
    TComPort port;
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_EQ(port.BaudRate(), TBaudRate::br9600);
    EXPECT_EQ(port.DataBits(), TDataBits::dbEight);
    EXPECT_EQ(port.StopBits(), TStopBits::sbOneStopBit);
    EXPECT_EQ(port.Parity().Bits(), TParityBits::prNone);
    EXPECT_EQ(port.CustomBaudRate(), 9600);
    // -1 is the interval a plain read puts back on the device, as the pause-read test checks.
    EXPECT_EQ(port.Timeouts().ReadInterval(), -1);
    EXPECT_EQ(port.Timeouts().WriteTotalMultiplier(), 100);
    EXPECT_EQ(port.Timeouts().WriteTotalConstant(), 1000);
    EXPECT_EQ(port.Buffer().InputSize(), 1024);
    EXPECT_EQ(port.FlowControl().XonChar(), '\x11');
    EXPECT_EQ(port.FlowControl().XoffChar(), '\x13');
    EXPECT_TRUE(port.Events().all());
    EXPECT_FALSE(port.Connected());
}

// ---------------------------------------------------------------------------
// Opening and closing

TEST_F(PortOnPty, OpenAndCloseAreIdempotent)
{
    port.OpenPort();
    EXPECT_TRUE(port.Connected());
    // Opening an open port and closing a closed one do nothing, and SetConnected switches the
    // connection the same way.
    EXPECT_NO_THROW(port.OpenPort());
    EXPECT_TRUE(port.Connected());
    port.ClosePort();
    EXPECT_FALSE(port.Connected());
    EXPECT_NO_THROW(port.ClosePort());
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
    port.SetConnected(false);
    EXPECT_FALSE(port.Connected());
}

TEST_F(PortOnPty, MissingDeviceRaisesNumberOneThenACorrectedNameOpens)
{
    port.SetPort("/dev/brindor-no-such-port");
    const EComPort error = CatchComError([&] { port.OpenPort(); });
    // Number 1 is the open failure; the system code is the errno of the failed open.
    EXPECT_EQ(error.ErrorNumber(), 1);
    EXPECT_EQ(error.SystemCode(), ENOENT);
    EXPECT_EQ(error.Message(), "Unable to open com port (win error code: " + std::to_string(ENOENT) + ")");
    EXPECT_FALSE(port.Connected());

    // A failed open leaves the port usable: with a valid name it then opens.
    port.SetPort(pty.Path());
    port.OpenPort();
    EXPECT_TRUE(port.Connected());
}

TEST_F(PortOnPty, NameWithoutSlashNamesADeviceOfDev)
{
    // /dev/null exists but is no serial device: refused as such, not as missing.
    port.SetPort("null");
    // ENOTTY, not ENOENT, shows the bare name was resolved to an existing device under /dev.
    const EComPort error = CatchComError([&] { port.OpenPort(); });
    EXPECT_EQ(error.ErrorNumber(), 1);
    EXPECT_EQ(error.SystemCode(), ENOTTY);
}

TEST_F(PortOnPty, DeviceHeldByAnotherOpenIsRefused)
{
    port.OpenPort();
    TComPort other;
    other.SetPort(pty.Path());
    const EComPort error = CatchComError([&] { other.OpenPort(); });
    EXPECT_EQ(error.ErrorNumber(), 1);
    // While the first port holds the line, a second open is refused with EBUSY; once the first
    // closes, the same object opens.
    EXPECT_EQ(error.SystemCode(), EBUSY);
    EXPECT_FALSE(other.Connected());

    port.ClosePort();
    EXPECT_NO_THROW(other.OpenPort());
}

TEST_F(PortOnPty, LineSettingsFoundAtOpenAreRestoredAtClose)
{
    // Puts the line at 1200 baud with two stop bits before the port opens, so the restore at close
    // can be seen.
    termios before = pty.Line();
    cfsetispeed(&before, B1200);
    cfsetospeed(&before, B1200);
    before.c_cflag |= CSTOPB;
    tcsetattr(pty.Slave(), TCSANOW, &before);

    port.OpenPort();
    // Open applies the port's 19200 baud and one stop bit over what it found.
    EXPECT_EQ(test::LineSpeed(pty.Slave()), 19200);
    EXPECT_EQ(pty.Line().c_cflag & CSTOPB, 0u);
    port.ClosePort();
    // Close puts back the 1200 baud and the two stop bits.
    EXPECT_EQ(test::LineSpeed(pty.Slave()), 1200);
    EXPECT_NE(pty.Line().c_cflag & CSTOPB, 0u);
}

TEST_F(PortOnPty, CloseDiscardsQueuedInput)
{
    port.OpenPort();
    pty.Send("left over");
    // The bytes must be queued on the port side first, or the check below would pass with nothing
    // discarded.
    ASSERT_TRUE(pty.WaitUntilReadable());
    port.ClosePort();
    EXPECT_EQ(pty.Waiting(), 0);
}

// ---------------------------------------------------------------------------
// Reading and writing

TEST_F(PortOnPty, SilentLineReadEndsEmptyAfterCountPlus255Ms)
{
    port.OpenPort();
    std::string dest = "stale";
    const auto start = SteadyClock::now();
    // Nothing arrives, so after 5 + 255 = 260 ms the read returns 0 and leaves dest empty although
    // it held text. The bounds of 200 and 2000 ms leave room for timer slack.
    EXPECT_EQ(port.ReadText(dest, 5), 0);
    const auto elapsed = MillisecondsSince(start);
    EXPECT_EQ(dest, "");
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 2000);
}

TEST_F(PortOnPty, BytesAlreadyWaitingAreReturnedAtOnce)
{
    port.OpenPort();
    pty.Send("\x01\x02\x03\x04");
    ASSERT_TRUE(pty.WaitUntilReadable());
    std::string dest;
    const auto start = SteadyClock::now();
    EXPECT_EQ(port.ReadText(dest, 10), 4);
    // Bytes already queued end the read at once, well under the 265 ms time-out of a 10-byte read.
    EXPECT_LT(MillisecondsSince(start), 150);
    EXPECT_EQ(dest, "\x01\x02\x03\x04");
}

TEST_F(PortOnPty, BytesArrivingDuringTheReadEndItAtItsTimeOut)
{
    port.OpenPort();
    std::jthread sender = SendSoon("ABCD");
    std::string dest;
    const auto start = SteadyClock::now();
    // Only 4 of the 10 bytes asked for arrive, so the read runs to its full 265 ms time-out rather
    // than ending when they land.
    const std::int32_t count = port.ReadText(dest, 10);
    const auto elapsed = MillisecondsSince(start);
    sender.join();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(dest, "ABCD");
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 2000);
}

TEST_F(PortOnPty, ReadEndsAsSoonAsCountBytesHaveArrived)
{
    port.OpenPort();
    std::jthread sender = SendSoon("ABCDEFGH");
    std::string dest;
    const auto start = SteadyClock::now();
    // Three bytes end the read as soon as they arrive, long before its 258 ms time-out.
    EXPECT_EQ(port.ReadText(dest, 3), 3);
    const auto elapsed = MillisecondsSince(start);
    sender.join();
    EXPECT_EQ(dest, "ABC");
    EXPECT_LT(elapsed, 200);
    // What was not asked for stays queued for the next read.
    EXPECT_EQ(port.ReadText(dest, 20), 5);
    EXPECT_EQ(dest, "DEFGH");
}

// True once the port's side of the line holds `count` bytes (within 2 s).
bool WaitUntilWaiting(const PtyPair& pty, int count)
{
    // 400 tries of 5 ms bound the wait to about 2 s; the result is true only if exactly count
    // bytes are queued by then.
    for (int i = 0; i < 400 && pty.Waiting() < count; ++i)
        std::this_thread::sleep_for(5ms);
    return pty.Waiting() == count;
}

// One read() takes what the driver holds; the callers' counts are served
// from it. Whatever the count, the bytes come out once each, in order.
class ReadCountOnPty : public PortOnPty, public ::testing::WithParamInterface<int> {};

TEST_P(ReadCountOnPty, ABurstComesOutWholeAndInOrder)
{
    const std::int32_t count = GetParam();
    std::string sent;
    for (int i = 0; i < 9000; ++i)
        sent += static_cast<char>((i * 7 + i / 256) & 0xFF); // every byte value, control bytes included
    // Only the order matters here: the last, empty read need not wait for
    // count ms more.
    port.Timeouts().SetReadTotalMultiplier(0);
    port.OpenPort();
    pty.Send(sent); // well within what the line holds
    std::string received;
    std::string chunk;
    // Reads until a read returns nothing. With multiplier 0 that last read takes 255 ms whatever
    // the count: 255 ms rather than 5255 for a count of 5000.
    while (port.ReadText(chunk, count) > 0) {
        // No read may return more than it asked for.
        ASSERT_LE(chunk.size(), static_cast<std::size_t>(count));
        received += chunk;
    }
    ASSERT_EQ(received.size(), sent.size());
    // std::mismatch gives the first index where the two differ; the sizes already match, so
    // received is long enough to walk.
    EXPECT_TRUE(received == sent) << "first difference at byte "
                                  << std::mismatch(sent.begin(), sent.end(), received.begin()).first - sent.begin();
}

// Counts run from one byte to more than 4096, so both small pieces and large reads are served;
// each case is named Count followed by its number.
INSTANTIATE_TEST_SUITE_P(Counts, ReadCountOnPty, ::testing::Values(1, 7, 20, 4096, 5000),
                         [](const ::testing::TestParamInfo<int>& count) {
                             return "Count" + std::to_string(count.param);
                         });

TEST_F(PortOnPty, BytesReadAheadAreDiscardedWithTheQueueAtClose)
{
    port.OpenPort();
    pty.Send(std::string(100, 'x'));
    // All 100 bytes must be queued before reading, so one read of the device can take more than
    // the 20 asked for.
    ASSERT_TRUE(WaitUntilWaiting(pty, 100));
    std::string dest;
    EXPECT_EQ(port.ReadText(dest, 20), 20);
    port.ClosePort();
    // The reopened session must start with no bytes: neither those still queued nor those already
    // taken ahead of the caller.
    port.OpenPort();
    // Nothing of the old listing may come out of the new session.
    EXPECT_EQ(port.ReadText(dest, 20), 0);
    EXPECT_EQ(dest, "");
}

TEST_F(PortOnPty, BytesReadAheadComeOutBeforeTheHangUpIsReported)
{
    port.OpenPort();
    const std::string sent = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"; // 50 bytes
    pty.Send(sent);
    ASSERT_TRUE(WaitUntilWaiting(pty, 50));
    std::string dest;
    ASSERT_EQ(port.ReadText(dest, 20), 20); // the other 30 are read ahead
    // Unplugged after the first read: the 30 bytes already held still come out, 20 then 10, before
    // the hang-up is reported.
    pty.CloseMaster();
    std::string received = dest;
    EXPECT_EQ(port.ReadText(dest, 20), 20);
    received += dest;
    EXPECT_EQ(port.ReadText(dest, 20), 10);
    received += dest;
    EXPECT_EQ(received, sent);
    // Only once those are spent does the read fail, with number 3 and EIO.
    const EComPort error = CatchComError([&] { port.ReadText(dest, 20); });
    EXPECT_EQ(error.ErrorNumber(), 3);
    EXPECT_EQ(error.SystemCode(), EIO);
}

TEST_F(PortOnPty, WaitHandlerRunsWhileTheLineIsSilentOnly)
{
    int calls = 0;
    // The handler counts the calls made while a read waits.
    port.SetWaitHandler([&] { ++calls; });
    port.OpenPort();
    std::string dest;
    const auto start = SteadyClock::now();
    EXPECT_EQ(port.ReadText(dest, 5), 0);
    const auto elapsed = MillisecondsSince(start);
    // The time-out is the same with a handler: count + 255 ms.
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 2000);
    // At least 3 calls during the 260 ms silent read show that the handler runs again and again
    // while the read waits.
    EXPECT_GE(calls, 3);

    calls = 0;
    pty.Send("ABCDE");
    ASSERT_TRUE(pty.WaitUntilReadable());
    EXPECT_EQ(port.ReadText(dest, 5), 5);
    // With all 5 bytes waiting, the read ends without waiting, so the handler never runs.
    EXPECT_EQ(calls, 0);
}

TEST_F(PortOnPty, PortClosedByTheWaitHandlerEndsTheRead)
{
    // The handler closes the port in the middle of the read; the read must notice and fail with
    // number 3.
    port.SetWaitHandler([&] { port.ClosePort(); });
    port.OpenPort();
    std::string dest;
    const EComPort error = CatchComError([&] { port.ReadText(dest, 5); });
    EXPECT_EQ(error.ErrorNumber(), 3);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(dest, "");
}

TEST_F(PortOnPty, ZeroCountAndEmptyTextDoNothing)
{
    port.OpenPort();
    std::string dest = "stale";
    const auto start = SteadyClock::now();
    // Zero and negative counts return 0 at once and clear dest.
    EXPECT_EQ(port.ReadText(dest, 0), 0);
    EXPECT_EQ(port.ReadText(dest, -3), 0);
    EXPECT_LT(MillisecondsSince(start), 100);
    EXPECT_EQ(dest, "");

    // An empty text writes nothing, and the far end sees no data.
    EXPECT_EQ(port.WriteText(""), 0);
    EXPECT_FALSE(pty.MasterHasData());
}

TEST_F(PortOnPty, WriteSendsEveryByte)
{
    port.OpenPort();
    // Split so the hex escape stops before C, which is a hex digit.
    std::string frame = "\x02"
                        "CT\x03";
    // The explicit length 3 keeps the zero byte, which would otherwise end the string.
    frame += std::string("\x00\xFF\x80", 3);
    EXPECT_EQ(port.WriteText(frame), static_cast<std::int32_t>(frame.size()));
    // HexDump makes a difference in unprintable bytes readable in the failure message.
    EXPECT_EQ(test::HexDump(pty.Received(frame.size())), test::HexDump(frame));
}

TEST_F(PortOnPty, WriteCutShortByItsTimeOutIsNoError)
{
    // The write time-out becomes 0 × size + 100 = 100 ms.
    port.Timeouts().SetWriteTotalMultiplier(0);
    port.Timeouts().SetWriteTotalConstant(100);
    port.OpenPort();
    // Nobody reads the far end: the line's buffers fill and the write stops.
    const std::string big(1 << 20, 'x');
    const auto start = SteadyClock::now();
    const std::int32_t written = port.WriteText(big);
    EXPECT_GT(written, 0);
    // The write returns the bytes that went out before the time-out, fewer than asked, and raises
    // nothing.
    EXPECT_LT(written, static_cast<std::int32_t>(big.size()));
    EXPECT_LT(MillisecondsSince(start), 2000);
}

TEST_F(PortOnPty, TransfersOnAClosedPortFail)
{
    std::string dest;
    // On a closed port a read fails with number 3 and a write with number 2.
    EXPECT_EQ(CatchComError([&] { port.ReadText(dest, 1); }).ErrorNumber(), 3);
    EXPECT_EQ(CatchComError([&] { port.WriteText("x"); }).ErrorNumber(), 2);
}

TEST_F(PortOnPty, UnpluggedDeviceFailsTheReadAtOnceAndStillCloses)
{
    port.OpenPort();
    std::jthread unplug([this] {
        std::this_thread::sleep_for(50ms);
        pty.CloseMaster();
    });
    std::string dest;
    const auto start = SteadyClock::now();
    // A long read: only the hang-up can end it early.
    port.Timeouts().SetReadTotalConstant(5000);
    const EComPort error = CatchComError([&] { port.ReadText(dest, 20); });
    unplug.join();
    EXPECT_EQ(error.ErrorNumber(), 3);
    EXPECT_EQ(error.SystemCode(), EIO);
    EXPECT_LT(MillisecondsSince(start), 2000);
    // The failed read leaves the port marked connected; closing is left to the caller.
    EXPECT_TRUE(port.Connected());

    // A write on the hung-up line fails with number 2, yet ClosePort still succeeds.
    EXPECT_EQ(CatchComError([&] { port.WriteText("x"); }).ErrorNumber(), 2);
    EXPECT_NO_THROW(port.ClosePort());
    EXPECT_FALSE(port.Connected());
}

// ---------------------------------------------------------------------------
// Line settings on the device

struct BaudCase {
    TBaudRate rate;
    long bitsPerSecond;
};

// Prints a case as its rate in gtest messages, instead of as raw bytes.
void PrintTo(const BaudCase& c, std::ostream* os)
{
    *os << c.bitsPerSecond;
}

class BaudRateOnPty : public PortOnPty, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudRateOnPty, EveryRateOfTheTableReachesTheLine)
{
    port.SetBaudRate(GetParam().rate);
    port.OpenPort();
    EXPECT_EQ(test::LineSpeed(pty.Slave()), GetParam().bitsPerSecond);
}

// Every ordinal of TBaudRate; brCustom runs at the custom rate, 9600.
INSTANTIATE_TEST_SUITE_P(AllRates, BaudRateOnPty,
                         ::testing::Values(BaudCase{TBaudRate::brCustom, 9600}, BaudCase{TBaudRate::br110, 110},
                                           BaudCase{TBaudRate::br300, 300}, BaudCase{TBaudRate::br600, 600},
                                           BaudCase{TBaudRate::br1200, 1200}, BaudCase{TBaudRate::br2400, 2400},
                                           BaudCase{TBaudRate::br4800, 4800}, BaudCase{TBaudRate::br9600, 9600},
                                           BaudCase{TBaudRate::br14400, 14400}, BaudCase{TBaudRate::br19200, 19200},
                                           BaudCase{TBaudRate::br38400, 38400}, BaudCase{TBaudRate::br56000, 56000},
                                           BaudCase{TBaudRate::br57600, 57600}, BaudCase{TBaudRate::br115200, 115200},
                                           BaudCase{TBaudRate::br128000, 128000},
                                           BaudCase{TBaudRate::br256000, 256000}),
                         [](const ::testing::TestParamInfo<BaudCase>& rate) {
                             // Case names come from the rate's item text indexed by ordinal,
                             // giving brCustom or br19200.
                             return "br" + std::string(kBaudRateTexts[static_cast<int>(rate.param.rate)]);
                         });

// A pseudo-terminal forces eight bits without parity, so the translation
// into termios is checked on its own, and only the stop bits on the line.
TEST(ComPortTermios, LineSettingsTranslateIntoRawTermios)
{
    struct Case {
        const char* name;
        TDataBits dataBits;
        TParityBits parity;
        TStopBits stopBits;
        tcflag_t size;
        tcflag_t parityFlags;
        bool twoStopBits;
    };
    const Case cases[] = {
        {"5N1", TDataBits::dbFive, TParityBits::prNone, TStopBits::sbOneStopBit, CS5, 0, false},
        {"6O2", TDataBits::dbSix, TParityBits::prOdd, TStopBits::sbTwoStopBits, CS6, PARENB | PARODD, true},
        {"7E1", TDataBits::dbSeven, TParityBits::prEven, TStopBits::sbOneStopBit, CS7, PARENB, false},
        {"8M1", TDataBits::dbEight, TParityBits::prMark, TStopBits::sbOneStopBit, CS8, PARENB | PARODD | CMSPAR, false},
        {"8S2", TDataBits::dbEight, TParityBits::prSpace, TStopBits::sbTwoStopBits, CS8, PARENB | CMSPAR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComLineSettings line;
        // Data bits are stored as a count: dbFive's ordinal 0 gives 5, and dbSeven's 2 gives 7.
        line.dataBits = 5 + static_cast<int>(c.dataBits);
        line.parity.bits = c.parity;
        line.stopBits = c.stopBits;
        termios t{};
        // Cooked-mode flags are set first so the checks prove the fill clears them.
        t.c_iflag = ICRNL | IXON;
        t.c_lflag = ICANON | ECHO | ISIG;
        ASSERT_EQ(posix::FillTermios(t, line), 0);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        // Mark parity is PARENB with PARODD and CMSPAR; space drops PARODD.
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        // CLOCAL ignores the modem lines and CREAD enables the receiver; both are set in every
        // case.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        // Raw: no echo, no line editing, no translation of received bytes,
        // no flow control unless asked for.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | INPCK), 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    }
}

TEST(ComPortTermios, FlowControlAndParityCheckWhenAskedFor)
{
    ComLineSettings line;
    line.parity.bits = TParityBits::prEven;
    line.parity.check = true;
    line.flow.outCTSFlow = true;
    line.flow.xonXoffOut = true;
    line.flow.xonXoffIn = true;
    line.flow.xonChar = 'Q';
    termios t{};
    ASSERT_EQ(posix::FillTermios(t, line), 0);
    // CTS output flow maps to CRTSCTS, XON/XOFF out and in to IXON and IXOFF, and the parity check
    // to INPCK; the XON character goes to VSTART.
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), static_cast<tcflag_t>(IXON | IXOFF | INPCK));
    EXPECT_EQ(t.c_cc[VSTART], 'Q');

    // One and a half stop bits: what a UART sends for two with 5-bit words.
    line.stopBits = TStopBits::sbOne5StopBits;
    // With more than 5 data bits, the fill refuses 1.5 stop bits with EINVAL.
    EXPECT_EQ(posix::FillTermios(t, line), EINVAL);
    line.dataBits = 5;
    ASSERT_EQ(posix::FillTermios(t, line), 0);
    // With 5-bit words it sets CS5 and CSTOPB, the same flag used for two stop bits.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS5));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

TEST_F(PortOnPty, StopBitsReachTheLine)
{
    port.OpenPort();
    // Changes made while open reach the line at once, in both directions.
    port.SetStopBits(TStopBits::sbTwoStopBits);
    EXPECT_NE(pty.Line().c_cflag & CSTOPB, 0u);
    port.SetStopBits(TStopBits::sbOneStopBit);
    EXPECT_EQ(pty.Line().c_cflag & CSTOPB, 0u);
}

TEST_F(PortOnPty, SettingsAppliedWhileOpenStoredWhileClosed)
{
    port.SetBaudRate(TBaudRate::br4800);
    EXPECT_EQ(port.BaudRate(), TBaudRate::br4800);
    port.OpenPort();
    EXPECT_EQ(test::LineSpeed(pty.Slave()), 4800);
    port.SetBaudRate(TBaudRate::br57600);
    EXPECT_EQ(test::LineSpeed(pty.Slave()), 57600);
    port.ClosePort();
    port.SetBaudRate(TBaudRate::br1200);
    // While closed the change is only stored; the line keeps what close restored, not 1200.
    EXPECT_NE(test::LineSpeed(pty.Slave()), 1200);
}

// One and a half stop bits exist only with 5-bit words; any other pair is
// refused when it is chosen, so a stored pair always opens.
TEST_F(PortOnPty, OneAndAHalfStopBitsGoOnlyWithFiveDataBits)
{
    port.OpenPort();
    const EComPort refused = CatchComError([&] { port.SetStopBits(TStopBits::sbOne5StopBits); });
    // Number 7 refuses 1.5 stop bits with 8 data bits.
    EXPECT_EQ(refused.ErrorNumber(), 7);
    EXPECT_EQ(refused.Message(), kOneAndAHalfStopBitsNeedFiveDataBits);
    EXPECT_EQ(port.StopBits(), TStopBits::sbOneStopBit) << "the previous value is kept";
    EXPECT_TRUE(port.Connected());

    port.SetDataBits(TDataBits::dbFive);
    EXPECT_NO_THROW(port.SetStopBits(TStopBits::sbOne5StopBits));
    EXPECT_EQ(port.StopBits(), TStopBits::sbOne5StopBits);
    // Leaving 5-bit words with one and a half stop bits is refused too.
    EXPECT_EQ(CatchComError([&] { port.SetDataBits(TDataBits::dbEight); }).Message(),
              kOneAndAHalfStopBitsNeedFiveDataBits);
    // The refused change leaves 5 data bits in place.
    EXPECT_EQ(port.DataBits(), TDataBits::dbFive);

    port.ClosePort();
    // Every stored pair was accepted, so the port opens again.
    EXPECT_NO_THROW(port.OpenPort());
    EXPECT_TRUE(port.Connected());
}

TEST_F(PortOnPty, ChangingPortWhileOpenReopensOnTheNewName)
{
    PtyPair second;
    port.OpenPort();
    // SetPort while open closes the old line and opens the new one.
    port.SetPort(second.Path());
    EXPECT_TRUE(port.Connected());
    // The first line is free again, the second one is held.
    TComPort other;
    other.SetPort(pty.Path());
    EXPECT_NO_THROW(other.OpenPort());
    // Closes, then fails to open a device the first port holds.
    EXPECT_EQ(CatchComError([&] { other.SetPort(second.Path()); }).ErrorNumber(), 1);
    EXPECT_FALSE(other.Connected());

    const EComPort error = CatchComError([&] { port.SetPort("/dev/brindor-no-such-port"); });
    EXPECT_EQ(error.ErrorNumber(), 1);
    EXPECT_FALSE(port.Connected());
    // A failed reopen leaves the port closed but keeps the new name.
    EXPECT_EQ(port.Port(), "/dev/brindor-no-such-port");
}

// ---------------------------------------------------------------------------
// Setting rules, over a device that records its calls

class RecordingDevice final : public IComDevice {
public:
    int Open(const std::string& name) override
    {
        // Each call is logged by name so tests can check their order and count.
        calls.push_back("Open " + name);
        // An openResult of 0 is success; any other value is returned as the open's error and
        // leaves the device closed.
        open = openResult == 0;
        return openResult;
    }
    void Close() override
    {
        calls.push_back("Close");
        open = false;
    }
    bool IsOpen() const override { return open; }
    int SetQueueSizes(std::int32_t in, std::int32_t out) override
    {
        calls.push_back("Queues " + std::to_string(in) + " " + std::to_string(out));
        return 0;
    }
    int SetLine(const ComLineSettings& settings) override
    {
        calls.push_back("Line " + std::to_string(settings.baudRate));
        line = settings;
        // lineResult lets a test make the line setup fail.
        return lineResult;
    }
    int SetTimeouts(const ComTimeoutValues& values) override
    {
        calls.push_back("Timeouts");
        timeouts = values;
        return 0;
    }
    // A write reports every byte sent, and a read reports none, with no error.
    ComTransfer Write(const char*, std::int32_t size) override { return {size, 0}; }
    ComTransfer Read(char*, std::int32_t) override { return {0, 0}; }

    std::vector<std::string> calls;
    bool open = false;
    int openResult = 0;
    int lineResult = 0;
    ComLineSettings line;
    ComTimeoutValues timeouts;
};

class PortOnRecorder : public ::testing::Test {
protected:
    PortOnRecorder()
    {
        auto owned = std::make_unique<RecordingDevice>();
        // Keeps a raw pointer before ownership moves into the port; it stays valid for as long as
        // port lives.
        device = owned.get();
        port = std::make_unique<TComPort>(std::move(owned));
    }
    RecordingDevice* device;
    std::unique_ptr<TComPort> port;
};

TEST_F(PortOnRecorder, OpenAppliesQueuesThenLineThenTimeouts)
{
    port->OpenPort();
    // Open applies the queues, then the line, then the time-outs, each once; by default the queues
    // are 1024 both ways and the rate is 9600.
    EXPECT_EQ(device->calls, (std::vector<std::string>{"Open COM1", "Queues 1024 1024", "Line 9600", "Timeouts"}));
    EXPECT_EQ(device->line.dataBits, 8);
    // xonLimit 256 and a disabled DTR are what the port hands to the device by default.
    EXPECT_EQ(device->line.xonLimit, 256);
    EXPECT_EQ(device->line.flow.controlDTR, TDTRFlowControl::dtrDisable);
}

// A read that ends at a pause lends the device an interval time-out; the
// settings keep theirs, a plain read gives it back, and reads of one kind
// one after the other set nothing again.
TEST_F(PortOnRecorder, AReadUntilAPauseLendsTheDeviceAnInterval)
{
    port->Timeouts().SetReadTotalConstant(255);
    port->OpenPort();
    // Only the calls made after opening are compared.
    device->calls.clear();
    std::string dest;
    port->ReadUntilPause(dest, 20, std::chrono::milliseconds(25));
    port->ReadUntilPause(dest, 20, std::chrono::milliseconds(25));
    // The 25 ms pause becomes the device's interval while the total stays 255; the port's own
    // settings still say -1.
    EXPECT_EQ(device->timeouts.readInterval, 25);
    EXPECT_EQ(device->timeouts.readTotalConstant, 255);
    EXPECT_EQ(port->Timeouts().ReadInterval(), -1);
    port->ReadText(dest, 20);
    port->ReadText(dest, 20);
    EXPECT_EQ(device->timeouts.readInterval, -1);
    // Two Timeouts calls, one lending the interval and one taking it back; the repeat of each kind
    // sets nothing.
    EXPECT_EQ(device->calls, (std::vector<std::string>{"Timeouts", "Timeouts"}));
    // An interval of the settings' own that is shorter stays.
    port->Timeouts().SetReadInterval(5);
    port->ReadUntilPause(dest, 20, std::chrono::milliseconds(25));
    // The shorter of the two intervals is used, so 5 ms wins over 25.
    EXPECT_EQ(device->timeouts.readInterval, 5);
    // Closed, the port refuses the read as ReadText does.
    port->ClosePort();
    EXPECT_THROW(port->ReadUntilPause(dest, 20, std::chrono::milliseconds(25)), EComPort);
}

TEST_F(PortOnRecorder, ClosedPortOnlyStores)
{
    // None of these reach the device while it is closed; the next open applies them all.
    port->SetBaudRate(TBaudRate::br115200);
    port->Parity().SetBits(TParityBits::prEven);
    port->Timeouts().SetReadTotalConstant(255);
    port->Buffer().SetInputSize(2048);
    port->SetPort("ttyUSB0");
    EXPECT_TRUE(device->calls.empty());
    port->OpenPort();
    EXPECT_EQ(device->line.baudRate, 115200);
    EXPECT_EQ(device->line.parity.bits, TParityBits::prEven);
    EXPECT_EQ(device->timeouts.readTotalConstant, 255);
    EXPECT_EQ(device->calls.front(), "Open ttyUSB0");
}

TEST_F(PortOnRecorder, EachChangeReappliesItsGroupOnceAndTheSameValueNothing)
{
    port->OpenPort();
    device->calls.clear();
    port->SetBaudRate(TBaudRate::br9600); // unchanged
    port->Parity().SetBits(TParityBits::prNone);
    port->FlowControl().SetXonChar('\x11');
    port->Timeouts().SetReadInterval(-1);
    // An odd size is lowered to even: 1025 gives 1024, the size already in use, so nothing is
    // sent.
    port->Buffer().SetInputSize(1025); // odd: lowered to 1024, unchanged
    EXPECT_TRUE(device->calls.empty());

    port->SetBaudRate(TBaudRate::br19200);
    port->FlowControl().SetXonXoffIn(true);
    port->Timeouts().SetWriteTotalConstant(500);
    port->Buffer().SetOutputSize(513);
    // The baud rate and XON/XOFF each reapply the line once, the write constant reapplies the
    // time-outs, and 513 is lowered to 512 and reapplies the queues.
    EXPECT_EQ(device->calls, (std::vector<std::string>{"Line 19200", "Line 19200", "Timeouts", "Queues 1024 512"}));
}

TEST_F(PortOnRecorder, CustomRateMattersOnlyForCustom)
{
    port->OpenPort();
    device->calls.clear();
    // The custom rate is only stored while another rate is chosen. It reaches the line when
    // brCustom is selected, and after that each change reaches it.
    port->SetCustomBaudRate(4800);
    EXPECT_TRUE(device->calls.empty());
    port->SetBaudRate(TBaudRate::brCustom);
    EXPECT_EQ(device->line.baudRate, 4800);
    port->SetCustomBaudRate(2400);
    EXPECT_EQ(device->line.baudRate, 2400);
}

TEST_F(PortOnRecorder, OrdinalOutsideItsTableNeverReachesTheDevice)
{
    port->OpenPort();
    device->calls.clear();
    // Ordinals one past each table are refused with number 7; the device is left alone and the old
    // value kept.
    EXPECT_EQ(CatchComError([&] { port->SetBaudRate(static_cast<TBaudRate>(16)); }).ErrorNumber(), 7);
    EXPECT_EQ(CatchComError([&] { port->SetDataBits(static_cast<TDataBits>(4)); }).ErrorNumber(), 7);
    EXPECT_EQ(CatchComError([&] { port->SetStopBits(static_cast<TStopBits>(3)); }).ErrorNumber(), 7);
    EXPECT_EQ(CatchComError([&] { port->Parity().SetBits(static_cast<TParityBits>(5)); }).ErrorNumber(), 7);
    EXPECT_TRUE(device->calls.empty());
    EXPECT_EQ(port->BaudRate(), TBaudRate::br9600);
}

TEST_F(PortOnRecorder, RefusedSetupClosesTheDeviceAgain)
{
    // Makes SetLine fail during the open.
    device->lineResult = EINVAL;
    EXPECT_EQ(CatchComError([&] { port->OpenPort(); }).ErrorNumber(), 7);
    EXPECT_FALSE(port->Connected());
    // The open is refused with number 7 and closes the half-set-up device again.
    EXPECT_EQ(device->calls.back(), "Close");
}

TEST_F(PortOnRecorder, LinksFollowTheStateAndLearnOfTheEnd)
{
    struct Link : TComLink {
        void ConnectionChanged(bool connected) override { states.push_back(connected); }
        void PortDestroyed() override { destroyed = true; }
        std::vector<bool> states;
        bool destroyed = false;
    } link;
    port->RegisterLink(link);
    // Registering the same link twice is refused with number 18.
    EXPECT_EQ(CatchComError([&] { port->RegisterLink(link); }).ErrorNumber(), 18);
    port->OpenPort();
    port->ClosePort();
    // The link hears each change of state, open and then close.
    EXPECT_EQ(link.states, (std::vector<bool>{true, false}));
    port.reset();
    // Destroying the port tells every registered link.
    EXPECT_TRUE(link.destroyed);
}

TEST(ComPortList, ExtraPortsComeFirstThenTheSystemsPortsByBareName)
{
    ::setenv("BRINDOR_EXTRA_PORTS", "/tmp/b-sim:/tmp/A-sim::/tmp/a10", 1);
    // The stale entry shows that the list is replaced, not appended to.
    std::vector<std::string> list{"stale"};
    ListSerialPorts(list);
    ::unsetenv("BRINDOR_EXTRA_PORTS");
    ASSERT_GE(list.size(), 3u);
    // Extra ports come first, in sorted order, and the empty entry between the two colons is
    // dropped.
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 3),
              (std::vector<std::string>{"/tmp/A-sim", "/tmp/a10", "/tmp/b-sim"}));
    for (std::size_t i = 3; i < list.size(); ++i)
        EXPECT_EQ(list[i].find('/'), std::string::npos) << list[i]; // system ports by bare name
}

} // namespace
} // namespace brindor

namespace brindor {
namespace {

// The system's device says what it cannot do: such a setting is refused with
// a French text and nothing is stored; its default is always accepted.
TEST(PortOnThisSystem, SettingsTheDeviceCannotHonourAreRefused)
{
    TComPort port;
    // Each entry is a change this system's device cannot make, and each must raise
    // kSettingNotHonoured.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"DiscardNull", [&] { port.SetDiscardNull(true); }},
        {"EventChar", [&] { port.SetEventChar('\r'); }},
        {"ParityReplace", [&] { port.Parity().SetReplace(true); }},
        {"ReplaceChar", [&] { port.Parity().SetReplaceChar('?'); }},
        {"DsrSensitivity", [&] { port.FlowControl().SetDSRSensitivity(true); }},
        {"OutDsrFlow", [&] { port.FlowControl().SetOutDSRFlow(true); }},
        {"TxContinueOnXoff", [&] { port.FlowControl().SetTxContinueOnXoff(true); }},
        {"DtrHandshake", [&] { port.FlowControl().SetControlDTR(TDTRFlowControl::dtrHandshake); }},
        {"RtsToggle", [&] { port.FlowControl().SetControlRTS(TRTSFlowControl::rtsToggle); }},
        {"InputQueue", [&] { port.Buffer().SetInputSize(4096); }},
        {"Events", [&] { port.SetEvents(TComEvents().set(0)); }},
    };
    for (const auto& [name, change] : refused) {
        SCOPED_TRACE(name);
        try {
            change();
            ADD_FAILURE() << "accepted";
        } catch (const EComPort& error) {
            EXPECT_EQ(error.Message(), kSettingNotHonoured);
        }
    }
    // A refused change stores nothing, so every value is still its default.
    EXPECT_FALSE(port.DiscardNull());
    EXPECT_EQ(port.EventChar(), '\0');
    EXPECT_FALSE(port.Parity().Replace());
    EXPECT_FALSE(port.FlowControl().DSRSensitivity());
    EXPECT_EQ(port.FlowControl().ControlDTR(), TDTRFlowControl::dtrDisable);
    EXPECT_EQ(port.Buffer().InputSize(), 1024);
    EXPECT_TRUE(port.Events().all());

    // Defaults, and what termios does, pass.
    port.SetDiscardNull(false);
    // Setting a default again, or a value termios supports, raises nothing.
    port.Buffer().SetInputSize(1024);
    port.FlowControl().SetControlDTR(TDTRFlowControl::dtrEnable);
    port.FlowControl().SetXonXoffIn(true);
    port.Parity().SetCheck(true);
}

} // namespace
} // namespace brindor
