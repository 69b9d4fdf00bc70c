// The serial device on POSIX: termios for the line, poll for the time-outs.
//
// Habits kept on purpose:
// - open with O_NOCTTY | O_NONBLOCK, then TIOCEXCL and an flock, so a device
//   another program holds is refused (TIOCEXCL alone does not stop root);
// - the line settings found at open are restored at close;
// - every wait is a poll over the time left, retried on EINTR, in slices
//   between which the wait handler runs;
// - one read() takes whatever the driver holds (up to kReadAhead bytes) and
//   the callers' counts are served from that in memory: a readout asks for
//   20 bytes at a time, and a system call per 20 bytes cost more than the
//   rest of the readout together. Bytes read ahead count as waiting in the
//   input queue for the time-out rule, and closing discards them with the
//   queue;
// - a tty whose device has gone (adapter unplugged, master of a
//   pseudo-terminal closed) reads as end of file or hangs up: that is an
//   error (EIO), never an empty read that a caller would repeat forever.

#include "link/ComPort_posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace brindor {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// The kernel's termios2, which carries any speed in bit/s (glibc's termios
// knows only the B* constants). Declared here because <asm/termbits.h>
// cannot be included beside <termios.h>; the layout is the one of x86 and
// the generic architectures (arm, arm64, riscv).
#if defined(__linux__) &&                                                                                              \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv))
#define BRINDOR_HAVE_TERMIOS2 1
struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kSpeedMask = 0010017;  // CBAUD
constexpr tcflag_t kOtherSpeed = 0010000; // BOTHER: speed in c_ispeed/c_ospeed
using SavedLine = KernelTermios2;

int SaveLine(int fd, SavedLine& saved)
{
    return ioctl(fd, kGetTermios2, &saved) == 0 ? 0 : errno;
}

void RestoreLine(int fd, const SavedLine& saved)
{
    ioctl(fd, kSetTermios2, &saved);
}

int SetOtherSpeed(int fd, std::int32_t bitsPerSecond)
{
    KernelTermios2 t{};
    if (ioctl(fd, kGetTermios2, &t) != 0)
        return errno;
    t.c_cflag = (t.c_cflag & ~kSpeedMask) | kOtherSpeed;
    t.c_ispeed = static_cast<speed_t>(bitsPerSecond);
    t.c_ospeed = static_cast<speed_t>(bitsPerSecond);
    return ioctl(fd, kSetTermios2, &t) == 0 ? 0 : errno;
}
#else
using SavedLine = termios;

int SaveLine(int fd, SavedLine& saved)
{
    return tcgetattr(fd, &saved) == 0 ? 0 : errno;
}

void RestoreLine(int fd, const SavedLine& saved)
{
    tcsetattr(fd, TCSANOW, &saved);
}

int SetOtherSpeed(int, std::int32_t)
{
    return EINVAL;
}
#endif

// The standard speed constant for a rate, when there is one.
std::optional<speed_t> StandardSpeed(std::int32_t bitsPerSecond)
{
    struct Entry {
        std::int32_t rate;
        speed_t speed;
    };
    static constexpr Entry kSpeeds[] = {
        {50, B50},         {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
        {300, B300},       {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B921600
        {921600, B921600},
#endif
    };
    for (const Entry& entry : kSpeeds)
        if (entry.rate == bitsPerSecond)
            return entry.speed;
    return std::nullopt;
}

tcflag_t DataBitsFlag(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Parity: mark and space need CMSPAR (the parity bit stuck at 1 or 0).
int SetParity(termios& t, const ComParityValues& parity)
{
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    switch (parity.bits) {
    case TParityBits::prNone:
        break;
    case TParityBits::prOdd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case TParityBits::prEven:
        t.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    case TParityBits::prMark:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case TParityBits::prSpace:
        t.c_cflag |= PARENB | CMSPAR;
        break;
#endif
    default:
        return EINVAL;
    }
    // A received byte with a parity error reads as NUL; the error character
    // of other systems has no equivalent beyond that.
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
    if (parity.check && parity.bits != TParityBits::prNone)
        t.c_iflag |= INPCK;
    return 0;
}

// A UART given two stop bits with 5-bit words sends one and a half: that is
// how termios says one and a half, and the only word size where it exists.
int SetStopBits(termios& t, TStopBits stopBits, int dataBits)
{
    switch (stopBits) {
    case TStopBits::sbOneStopBit:
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        return 0;
    case TStopBits::sbTwoStopBits:
        t.c_cflag |= CSTOPB;
        return 0;
    case TStopBits::sbOne5StopBits:
        if (dataBits != 5)
            return EINVAL;
        t.c_cflag |= CSTOPB;
        return 0;
    }
    return EINVAL;
}

void SetFlowControl(termios& t, const ComFlowValues& flow)
{
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (flow.outCTSFlow || flow.controlRTS == TRTSFlowControl::rtsHandshake)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (flow.xonXoffOut)
        t.c_iflag |= IXON;
    if (flow.xonXoffIn)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(flow.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(flow.xoffChar);
}

// DTR and RTS held as asked. A pseudo-terminal has no modem lines and says
// so (ENOTTY or EINVAL): nothing to hold there.
int SetModemLines(int fd, const ComFlowValues& flow)
{
    int raise = 0;
    int lower = 0;
    (flow.controlDTR == TDTRFlowControl::dtrDisable ? lower : raise) |= TIOCM_DTR;
    if (flow.controlRTS == TRTSFlowControl::rtsDisable)
        lower |= TIOCM_RTS;
    else if (flow.controlRTS == TRTSFlowControl::rtsEnable)
        raise |= TIOCM_RTS;
    for (auto [request, lines] : {std::pair{TIOCMBIC, lower}, std::pair{TIOCMBIS, raise}}) {
        if (lines == 0 || ioctl(fd, request, &lines) == 0)
            continue;
        if (errno == ENOTTY || errno == EINVAL)
            return 0;
        return errno;
    }
    return 0;
}

// Milliseconds left until `deadline`, for poll: -1 without a deadline.
int MillisecondsLeft(const std::optional<SteadyClock::time_point>& deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<Milliseconds>(*deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

std::optional<SteadyClock::time_point> TotalDeadline(SteadyClock::time_point start, std::int32_t multiplier,
                                                     std::int32_t constant, std::int32_t count)
{
    if (multiplier <= 0 && constant <= 0)
        return std::nullopt;
    const long long ms = static_cast<long long>(std::max(multiplier, 0)) * count + std::max(constant, 0);
    return start + Milliseconds(ms);
}

// The longest poll of a read between two calls of the wait handler.
// Short enough that a window repainting from the handler never waits more
// than one frame (16 ms at 60 Hz), its own work included.
constexpr int kWaitSliceMs = 4;

// Bytes one read() may take from the driver: a tty's line discipline hands
// out at most its 4 KiB buffer at a time.
constexpr std::size_t kReadAhead = 4096;

// One poll for `events`, retried on EINTR. Returns the revents (0 on time-out)
// or -1 with errno set.
int PollOnce(int fd, short events, int timeoutMs)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, timeoutMs);
        if (rc >= 0)
            return rc == 0 ? 0 : p.revents;
        if (errno != EINTR)
            return -1;
    }
}

// A name without a slash is a device of /dev, or else one of the stable
// names under /dev/serial/by-id (they survive unplugging and replugging).
std::string DevicePath(const std::string& portName)
{
    if (portName.find('/') != std::string::npos)
        return portName;
    const std::string device = "/dev/" + portName;
    const std::string stable = "/dev/serial/by-id/" + portName;
    if (access(device.c_str(), F_OK) != 0 && access(stable.c_str(), F_OK) == 0)
        return stable;
    return device;
}

class PosixComDevice final : public IComDevice {
public:
    ~PosixComDevice() override { Close(); }

    int Open(const std::string& portName) override;
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }
    int SetQueueSizes(std::int32_t, std::int32_t) override { return m_fd >= 0 ? 0 : EBADF; }

    // What termios has no word for (the table in ComPort.h).
    bool Honours(ComFeature feature) const override
    {
        switch (feature) {
        case ComFeature::ParityReplace:
        case ComFeature::DtrHandshake:
        case ComFeature::RtsToggle:
        case ComFeature::DsrFlow:
        case ComFeature::TxContinueOnXoff:
        case ComFeature::DiscardNull:
        case ComFeature::EventChar:
        case ComFeature::QueueSizes:
        case ComFeature::Events:
            return false;
        }
        return true;
    }
    int SetLine(const ComLineSettings& line) override;
    int SetTimeouts(const ComTimeoutValues& timeouts) override
    {
        m_timeouts = timeouts;
        return m_fd >= 0 ? 0 : EBADF;
    }
    ComTransfer Write(const char* data, std::int32_t size) override;
    ComTransfer Read(char* dest, std::int32_t count) override;
    std::int32_t InputWaiting() override
    {
        int queued = 0;
        if (m_fd < 0 || ioctl(m_fd, FIONREAD, &queued) != 0)
            return -1;
        return static_cast<std::int32_t>(m_aheadEnd - m_aheadBegin) + queued;
    }
    std::int32_t ReadAhead() const override { return static_cast<std::int32_t>(m_aheadEnd - m_aheadBegin); }
    void SetWaitHandler(std::function<void()> handler) override { m_whileWaiting = std::move(handler); }

private:
    int Fail(int code);
    // Waits until the driver's output queue is empty or `deadline` passes.
    void WaitForOutputDrained(std::optional<SteadyClock::time_point> deadline) const;
    // Reads what is waiting, without blocking: the count read, or -1 with
    // the error in `error` (EIO for a vanished device).
    std::int32_t ReadWaiting(char* dest, std::int32_t count, int& error);
    // One non-blocking read() of what the driver holds into the read-ahead
    // buffer; as ReadWaiting.
    std::int32_t FillAhead(int& error);
    // Moves up to `count` bytes read ahead into `dest`; returns how many.
    std::int32_t TakeAhead(char* dest, std::int32_t count);
    void DropAhead() { m_aheadBegin = m_aheadEnd = 0; }

    int m_fd = -1;
    SavedLine m_saved{};
    ComTimeoutValues m_timeouts;
    std::function<void()> m_whileWaiting;
    // Bytes taken from the driver that no read has returned yet:
    // m_ahead[m_aheadBegin, m_aheadEnd).
    std::unique_ptr<char[]> m_ahead = std::make_unique<char[]>(kReadAhead);
    std::size_t m_aheadBegin = 0;
    std::size_t m_aheadEnd = 0;
};

int PosixComDevice::Fail(int code)
{
    ::close(m_fd);
    m_fd = -1;
    return code;
}

int PosixComDevice::Open(const std::string& portName)
{
    if (m_fd >= 0)
        return EBUSY;
    if (portName.empty())
        return ENOENT;
    const std::string path = DevicePath(portName);
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        const int code = errno;
        m_fd = -1;
        return code;
    }
    if (!isatty(m_fd))
        return Fail(ENOTTY);
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        return Fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (ioctl(m_fd, TIOCEXCL) != 0)
        return Fail(errno);
    if (const int code = SaveLine(m_fd, m_saved)) {
        ioctl(m_fd, TIOCNXCL);
        return Fail(code);
    }
    // A fresh open starts with empty queues, whatever the line carried
    // while nobody listened.
    tcflush(m_fd, TCIOFLUSH);
    DropAhead();
    return 0;
}

void PosixComDevice::Close()
{
    if (m_fd < 0)
        return;
    // Each step may fail on a device that has vanished; the descriptor is
    // released whatever happens.
    tcflush(m_fd, TCIOFLUSH);
    DropAhead();
    RestoreLine(m_fd, m_saved);
    ioctl(m_fd, TIOCNXCL); // exclusivity outlives the descriptor otherwise
    ::close(m_fd);
    m_fd = -1;
}

int PosixComDevice::SetLine(const ComLineSettings& line)
{
    if (m_fd < 0)
        return EBADF;
    if (line.baudRate <= 0)
        return EINVAL;
    termios t{};
    if (tcgetattr(m_fd, &t) != 0)
        return errno;
    if (const int code = posix::FillTermios(t, line))
        return code;
    const std::optional<speed_t> standard = StandardSpeed(line.baudRate);
    const speed_t speed = standard.value_or(B38400);
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return errno;
    if (tcsetattr(m_fd, TCSANOW, &t) != 0)
        return errno;
    if (!standard)
        if (const int code = SetOtherSpeed(m_fd, line.baudRate))
            return code;
    return SetModemLines(m_fd, line.flow);
}

std::int32_t PosixComDevice::ReadWaiting(char* dest, std::int32_t count, int& error)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, dest, static_cast<std::size_t>(count));
        if (n > 0)
            return static_cast<std::int32_t>(n);
        if (n == 0) {
            // A live tty reports "nothing" as EAGAIN: it has hung up.
            error = EIO;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = errno;
        return -1;
    }
}

std::int32_t PosixComDevice::FillAhead(int& error)
{
    if (m_aheadBegin == m_aheadEnd) {
        DropAhead();
    } else if (m_aheadBegin > 0) {
        std::memmove(m_ahead.get(), m_ahead.get() + m_aheadBegin, m_aheadEnd - m_aheadBegin);
        m_aheadEnd -= m_aheadBegin;
        m_aheadBegin = 0;
    }
    const auto room = static_cast<std::int32_t>(kReadAhead - m_aheadEnd);
    if (room == 0)
        return 0;
    const std::int32_t n = ReadWaiting(m_ahead.get() + m_aheadEnd, room, error);
    if (n > 0)
        m_aheadEnd += static_cast<std::size_t>(n);
    return n;
}

std::int32_t PosixComDevice::TakeAhead(char* dest, std::int32_t count)
{
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(m_aheadEnd - m_aheadBegin, count));
    std::memcpy(dest, m_ahead.get() + m_aheadBegin, static_cast<std::size_t>(n));
    m_aheadBegin += static_cast<std::size_t>(n);
    return n;
}

ComTransfer PosixComDevice::Read(char* dest, std::int32_t count)
{
    if (m_fd < 0)
        return {0, EBADF};
    if (count <= 0)
        return {0, 0};
    const auto start = SteadyClock::now();
    const auto total = TotalDeadline(start, m_timeouts.readTotalMultiplier, m_timeouts.readTotalConstant, count);
    const bool noInterval = m_timeouts.readInterval == -1;

    // Bytes received before a failure are returned; the failure, which
    // lasts, is reported by the next read.
    std::int32_t got = TakeAhead(dest, count);
    const auto fail = [&got](int code) { return got > 0 ? ComTransfer{got, 0} : ComTransfer{0, code}; };
    int error = 0;
    if (got < count) {
        if (FillAhead(error) < 0)
            return fail(error);
        got += TakeAhead(dest + got, count - got);
    }
    // Bytes already waiting are the whole answer when no interval time-out
    // is set; so is nothing, when no total time-out is set either.
    if (noInterval && (got > 0 || !total))
        return {got, 0};

    // The interval time-out runs from the last byte received.
    std::optional<SteadyClock::time_point> interval;
    const auto restartInterval = [&] {
        if (got > 0 && m_timeouts.readInterval > 0)
            interval = SteadyClock::now() + Milliseconds(m_timeouts.readInterval);
    };
    restartInterval();
    while (got < count) {
        int wait = MillisecondsLeft(total);
        if (interval)
            wait = wait < 0 ? MillisecondsLeft(interval) : std::min(wait, MillisecondsLeft(interval));
        if (wait == 0)
            break;
        const bool sliced = m_whileWaiting && (wait < 0 || wait > kWaitSliceMs);
        const int revents = PollOnce(m_fd, POLLIN, sliced ? kWaitSliceMs : wait);
        if (revents < 0)
            return fail(errno);
        if (revents == 0) {
            // Nothing came in this slice: the owner may repaint meanwhile.
            // The deadlines are checked at the top.
            if (sliced) {
                m_whileWaiting();
                if (m_fd < 0)
                    return fail(EBADF); // closed by the handler
            }
            continue;
        }
        if ((revents & POLLIN) == 0)
            return fail((revents & POLLNVAL) ? EBADF : EIO);
        const std::int32_t n = FillAhead(error);
        if (n < 0)
            return fail(error);
        const std::int32_t taken = TakeAhead(dest + got, count - got);
        got += taken;
        if (taken > 0)
            restartInterval();
    }
    return {got, 0};
}

ComTransfer PosixComDevice::Write(const char* data, std::int32_t size)
{
    if (m_fd < 0)
        return {0, EBADF};
    const auto total =
        TotalDeadline(SteadyClock::now(), m_timeouts.writeTotalMultiplier, m_timeouts.writeTotalConstant, size);
    std::int32_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(m_fd, data + written, static_cast<std::size_t>(size - written));
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return {written, errno};
        const int wait = MillisecondsLeft(total);
        if (wait == 0)
            break; // cut short by the time-out: not an error
        const int revents = PollOnce(m_fd, POLLOUT, wait);
        if (revents < 0)
            return {written, errno};
        if (revents != 0 && (revents & POLLOUT) == 0)
            return {written, (revents & POLLNVAL) ? EBADF : EIO};
    }
    // write() returns once the bytes are queued in the driver; the transfer
    // is complete only when they have left the line. At low speeds a frame
    // takes long enough to send that the read after it would otherwise time
    // out before the reader even got the frame.
    WaitForOutputDrained(total);
    return {written, 0};
}

void PosixComDevice::WaitForOutputDrained(std::optional<SteadyClock::time_point> deadline) const
{
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        const int wait = MillisecondsLeft(deadline);
        if (wait == 0)
            return;
        ::usleep(static_cast<useconds_t>(std::min(wait, 2) * 1000));
    }
}

} // namespace

int posix::FillTermios(termios& t, const ComLineSettings& line)
{
    if (line.dataBits < 5 || line.dataBits > 8)
        return EINVAL;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | DataBitsFlag(line.dataBits);
    if (const int code = SetParity(t, line.parity))
        return code;
    if (const int code = SetStopBits(t, line.stopBits, line.dataBits))
        return code;
    SetFlowControl(t, line.flow);
    // With O_NONBLOCK and VMIN 1 an empty queue reads as EAGAIN, so that
    // end of file means a hang-up (VMIN 0 would read as 0 either way).
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return 0;
}

std::unique_ptr<IComDevice> CreateComDevice()
{
    return std::make_unique<PosixComDevice>();
}

bool IsDeviceGoneCode(int systemCode)
{
    // EIO: a tty that hung up (see ReadWaiting); ENXIO and ENODEV: a USB
    // adapter removed while open; EPIPE: the far end of the line closed.
    return systemCode == EIO || systemCode == ENXIO || systemCode == ENODEV || systemCode == EPIPE;
}

} // namespace brindor
