/*
 * Simulates a serial reader behind a pseudo-terminal: a serving thread reads the frames the tool
 * writes to the pty master, answers each one from one of two reader memories, switched by
 * m_onLine, and sends the queued answers with a per-byte pace. Faults, set through ParseFault and
 * SetFault, change, delay or withhold answers, or close the line; Replug or a replug delay then
 * opens a fresh pty and points the symlink at it. All state shared between the serving thread and
 * the caller's setters and getters is guarded by m_mutex. Setters that change what the thread
 * waits on call Wake, which writes to a pipe the thread polls beside the master. Every received
 * frame is recorded with the reader it reached.
 */
#include "sim/SimulatedReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <random>
#include <stdexcept>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace brindor::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';

// errno is read here, so call this directly after the failing call, before anything else can
// change errno.
[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

std::string TwoDigits(int value)
{
    char text[8];
    // value % 100 keeps the two lowest digits: 7 gives "07", 2024 gives "24".
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // rfind starting at position 0 can only match at the start: "SH1200" with "SH" gives 0.
    return text.rfind(prefix, 0) == 0;
}

// The current minute read as hexadecimal, as the reader seeds its chain:
// minute 37 gives 0x37.
std::uint8_t MinuteSeed()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::uint8_t>((local.tm_min / 10) * 16 + local.tm_min % 10);
}

// poll until `until` (without one: until an event), to the microsecond: a
// paced line's bytes are due every half millisecond at 19200 baud, finer
// than poll's milliseconds. At most a minute at a time.
int PollUntil(pollfd* fds, nfds_t count, std::optional<SteadyClock::time_point> until, SteadyClock::time_point now)
{
    // Without a deadline the null timeout blocks until a descriptor has an event.
    if (!until)
        return ppoll(fds, count, nullptr, nullptr);
    // A deadline already past gives a zero timeout, so ppoll only checks the descriptors and
    // returns.
    const auto left =
        std::clamp<SteadyClock::duration>(*until - now, SteadyClock::duration::zero(), std::chrono::minutes(1));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return ppoll(fds, count, &timeout, nullptr);
}

// Bytes that answer nothing: no "Y" in second place, no "IL03".
const std::string kGarbage = std::string("#\x00", 2) + "?\xFF~\x7F";

} // namespace

// ---------------------------------------------------------------------------
// Memory contents and the chain

std::string PassageRecord(const Passage& passage)
{
    // The fields go hour, minute, day, month, then the badge: {8, 15, 12, 3, "12345678"} gives
    // "F0815120312345678F".
    return "F" + TwoDigits(passage.hour) + TwoDigits(passage.minute) + TwoDigits(passage.day) +
           TwoDigits(passage.month) + passage.badge + "F";
}

std::string ListingOf(const std::vector<Passage>& passages)
{
    std::string listing;
    // Records are joined with no separator between them.
    for (const Passage& passage : passages)
        listing += PassageRecord(passage);
    return listing;
}

std::vector<Passage> SamplePassages(int count, std::uint32_t seed)
{
    // A fixed seed always gives the same passages. The first passage falls on day 1–20 of month
    // 1–12, between 06:01 and 10:30, and each later one is 1–90 minutes after the one before.
    std::mt19937 random(seed);
    const auto draw = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<Passage> passages;
    int day = draw(1, 20);
    const int month = draw(1, 12);
    int minuteOfDay = draw(6 * 60, 9 * 60);
    // A negative count gives no passages.
    for (int i = 0; i < std::max(count, 0); ++i) {
        minuteOfDay += draw(1, 90);
        if (minuteOfDay >= 24 * 60) {
            minuteOfDay -= 24 * 60;
            // Passing midnight moves to the next day, cycling within 1–28: day 28 becomes 1, day 5
            // becomes 6.
            day = day % 28 + 1;
        }
        Passage passage{minuteOfDay / 60, minuteOfDay % 60, day, month, {}};
        // Every fifth badge (i = 4, 9, …) has ten digits; the others have eight.
        const int digits = (i % 5 == 4) ? 10 : 8;
        for (int d = 0; d < digits; ++d)
            passage.badge += static_cast<char>('0' + draw(0, 9));
        passages.push_back(passage);
    }
    return passages;
}

std::string EncodeChained(const std::string& value, std::uint8_t seed)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string hex;
    const auto put = [&hex](unsigned byte) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    };
    // The output is the seed, then the running XOR of the seed with each character so far, two
    // uppercase hex digits apiece. Seed 0x37 with "A" (0x41) gives "37" and then 0x37 ^ 0x41 =
    // 0x76, so "3776": 2 × (n + 1) characters in all.
    unsigned k = seed;
    put(k);
    for (const char c : value) {
        k ^= static_cast<unsigned char>(c);
        put(k);
    }
    return hex;
}

std::string DecodeChained(const std::string& hex)
{
    std::vector<unsigned> bytes;
    // A trailing odd hex digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::string value;
    // Each character is the XOR of neighbouring bytes: "3776" gives 0x37 ^ 0x76 = 0x41, "A". Fewer
    // than two bytes give an empty string.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        value += static_cast<char>(bytes[i] ^ bytes[i + 1]);
    return value;
}

// ---------------------------------------------------------------------------
// Faults and pace as xk40-sim takes them

std::optional<FaultSetting> ParseFault(const std::string& text)
{
    std::vector<std::string> parts;
    // "pause:100:2000:3" splits into {"pause", "100", "2000", "3"}; text with no colon gives one
    // part, so an empty text gives {""}, which matches no name.
    for (std::size_t begin = 0;;) {
        const std::size_t colon = text.find(':', begin);
        parts.push_back(text.substr(begin, colon - begin));
        if (colon == std::string::npos)
            break;
        begin = colon + 1;
    }
    // A missing part takes the fallback; a part that is present but empty or not all digits
    // refuses the whole setting.
    const auto number = [&parts](std::size_t index, unsigned long fallback) -> std::optional<unsigned long> {
        if (index >= parts.size())
            return fallback;
        const std::string& part = parts[index];
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoul(part);
    };
    const std::string& name = parts[0];
    FaultSetting setting;
    std::size_t arguments = 0; // the most this fault takes
    if (name == "silent") {
        setting.fault = Fault::Silent;
    } else if (name == "ct-only-y") {
        setting.fault = Fault::CtOnlyY;
    } else if (name == "not-xk40") {
        setting.fault = Fault::NotXK40;
    } else if (name == "garbage") {
        setting.fault = Fault::Garbage;
    } else if (name == "endless") {
        setting.fault = Fault::EndlessStream;
    } else if (name == "unplug" || name == "pause" || name == "noise") {
        setting.fault = name == "unplug"  ? Fault::UnplugInDump
                        : name == "pause" ? Fault::PauseInDump
                                          : Fault::NoiseInDump;
        // Defaults are noise every 7 bytes, an unplug or pause after 100 bytes, a pause of 2000
        // ms, and one pause.
        const auto bytes = number(1, name == "noise" ? 7 : 100);
        const auto pause = number(2, 2000);
        const auto pauses = number(3, 1);
        // Noise every 0 bytes is refused; all three numbers are checked even for unplug and noise,
        // which take only the first.
        if (!bytes || !pause || !pauses || (name == "noise" && *bytes == 0))
            return std::nullopt;
        setting.bytes = *bytes;
        if (name == "pause") {
            // Several pauses need somewhere to fall: one every BYTES bytes.
            if (*pauses == 0 || (*pauses > 1 && *bytes == 0) || *pause > 600000)
                return std::nullopt;
            setting.pause = std::chrono::milliseconds(*pause);
            setting.pauses = *pauses;
        }
        // "unplug:100:5" parses its numbers above but is still refused below, because unplug takes
        // only one argument.
        arguments = name == "pause" ? 3 : 1;
    } else if (name == "in-noise") {
        setting.fault = Fault::NoiseInChallenge;
        const auto bytes = number(1, 3);
        // In-noise accepts from 1 to 64 stray bytes.
        if (!bytes || *bytes == 0 || *bytes > 64)
            return std::nullopt;
        setting.bytes = *bytes;
        arguments = 1;
    } else if (name == "swap") {
        setting.fault = Fault::SwapAfterFrames;
        const auto frames = number(1, 0);
        // Swap needs exactly one argument, so a bare "swap" is refused despite the fallback.
        // "swap:0" sends the very next frame to the other reader.
        if (parts.size() != 2 || !frames)
            return std::nullopt;
        setting.frames = *frames;
        arguments = 1;
    } else if (name == "mute" || name == "unplug-on") {
        setting.fault = name == "mute" ? Fault::Unanswered : Fault::UnplugOnCommand;
        // Mute and unplug-on need a command name, as in "mute:IN".
        if (parts.size() != 2 || parts[1].empty())
            return std::nullopt;
        setting.command = parts[1];
        arguments = 1;
    } else {
        return std::nullopt;
    }
    // Parts beyond what the fault takes refuse the setting.
    if (parts.size() > arguments + 1)
        return std::nullopt;
    return setting;
}

std::optional<double> ParsePace(const std::string& text)
{
    // "19200baud" gives 1920 bytes per second, at ten bits to a byte on the line; a bare "500" is
    // already bytes per second. "baud" alone is not longer than four characters, so it is refused
    // as non-digits.
    const bool baud = text.size() > 4 && text.compare(text.size() - 4, 4, "baud") == 0;
    const std::string digits = baud ? text.substr(0, text.size() - 4) : text;
    // At most nine digits keeps stod exact. Zero is accepted and means unpaced to SetPace.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const double value = std::stod(digits);
    return baud ? value / 10.0 : value;
}

// ---------------------------------------------------------------------------
// The line

SimulatedReader::SimulatedReader(const std::string& linkPath)
    : m_readers{{"33", {}},
                {kSecondReaderVersion, sim::ListingOf(SamplePassages(kSecondReaderPassages, kSecondReaderSeed))}}
{
    // A constructor that throws runs no destructor: what is open so far is
    // closed here.
    try {
        OpenLine();
        int wake[2];
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            ThrowErrno("pipe2");
        m_wakeRead = wake[0];
        m_wakeWrite = wake[1];
        if (!linkPath.empty()) {
            namespace fs = std::filesystem;
            std::error_code ignored;
            // An existing symlink is replaced, but a regular file at linkPath makes create_symlink
            // throw, and the catch below then closes everything and rethrows.
            if (fs::is_symlink(fs::symlink_status(linkPath, ignored)))
                fs::remove(linkPath, ignored);
            fs::create_symlink(m_slavePath, linkPath); // throws on an existing file
            m_linkPath = linkPath;
        }
    } catch (...) {
        CloseLine();
        for (int fd : {m_wakeRead, m_wakeWrite})
            if (fd >= 0)
                ::close(fd);
        throw;
    }
    // The thread starts only once the line, the pipe and the link are all in place.
    m_thread = std::thread([this] { Serve(); });
}

void SimulatedReader::OpenLine()
{
    // Raw mode on the slave passes every byte unchanged, with no echo, line editing or handling of
    // control bytes such as STX and ETX. Every descriptor is close-on-exec.
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        ThrowErrno("openpty");
    // The slave stays open here as well, so the line lives while the tool
    // has its port closed, as a reader's cable does.
    termios raw{};
    tcgetattr(m_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    char name[128];
    // The slave's path is what the link points to and what SlavePath reports.
    if (ptsname_r(m_master, name, sizeof name) != 0)
        ThrowErrno("ptsname_r");
    m_slavePath = name;
}

// Points the existing link at the new slave: a fresh link renamed over the
// old one, so the link never goes missing on the way.
void SimulatedReader::PointLink()
{
    if (m_linkPath.empty())
        return;
    namespace fs = std::filesystem;
    const std::string fresh = m_linkPath + ".replug";
    std::error_code ignored;
    // A .replug left by an earlier failed attempt is removed first, because create_symlink fails
    // on an existing path; the rename then replaces the link in one step.
    fs::remove(fresh, ignored);
    fs::create_symlink(m_slavePath, fresh);
    fs::rename(fresh, m_linkPath);
}

SimulatedReader::~SimulatedReader()
{
    {
        // m_stop is set under the lock and then Wake interrupts a blocked poll, so the thread sees
        // it; the join comes before closing the descriptors that the thread polls.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    Wake();
    m_thread.join();
    CloseLine();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
    if (!m_linkPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_linkPath, ignored);
    }
}

void SimulatedReader::Wake()
{
    const char byte = 1;
    // The pipe is non-blocking: when it is full the write fails, which is harmless because the
    // bytes already in it wake the thread.
    [[maybe_unused]] const auto written = ::write(m_wakeWrite, &byte, 1);
}

void SimulatedReader::CloseLine()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    // Resetting to -1 lets a second CloseLine close nothing twice, and m_master < 0 is how Serve
    // tells that the line is unplugged.
    m_master = m_slave = -1;
}

// Called with the lock held, from the serving thread.
void SimulatedReader::Unplug()
{
    // Closing both ends hangs up the tool's port. Dropping the queue and the partial frame keeps
    // anything from before the unplug off the new line, and resetting m_unplugSince ends the grace
    // period.
    CloseLine();
    m_unplugged = true;
    ++m_unplugs;
    m_unpluggedAt = SteadyClock::now();
    m_unplugSince.reset();
    m_out.clear();
    m_partial.clear();
    m_inFrame = false;
    // Plugged back in, the reader behaves.
    if (m_fault.fault == Fault::UnplugInDump || m_fault.fault == Fault::UnplugOnCommand)
        m_fault = FaultSetting{};
}

void SimulatedReader::Serve()
{
    for (;;) {
        // Each pass decides under the lock what to wait for, then unlocks before polling, so
        // setters are never held up by a sleeping thread.
        std::unique_lock lock(m_mutex);
        if (m_stop)
            return;
        const auto now = SteadyClock::now();

        if (m_master < 0) {
            // Unplugged: nothing to serve until the reader is plugged back in.
            const bool timed = m_replugAfter.count() > 0 && m_unpluggedAt;
            if (m_replugRequested || (timed && now >= *m_unpluggedAt + m_replugAfter)) {
                m_replugRequested = false;
                try {
                    OpenLine();
                    PointLink();
                    m_unplugged = false;
                } catch (const std::exception&) {
                    CloseLine(); // stays unplugged; Replug may try again
                    // Moving the unplug time to now makes a timed replug retry one full delay
                    // later.
                    m_unpluggedAt = now;
                }
                continue;
            }
            std::optional<SteadyClock::time_point> until;
            if (timed)
                until = *m_unpluggedAt + m_replugAfter;
            lock.unlock();
            pollfd wake{m_wakeRead, POLLIN, 0};
            if (PollUntil(&wake, 1, until, now) > 0) {
                char drain[64];
                // The pipe is drained so that the next poll blocks again.
                while (::read(m_wakeRead, drain, sizeof drain) > 0) {
                }
            }
            continue;
        }

        // A line being unplugged closes once the tool has read what was sent
        // (the kernel drops unread bytes on hang-up), or after 2 s.
        if (m_unplugSince) {
            int waiting = 0;
            ioctl(m_slave, FIONREAD, &waiting);
            const auto since = now - *m_unplugSince;
            if ((waiting == 0 && since >= std::chrono::milliseconds(20)) || since >= std::chrono::seconds(2)) {
                Unplug();
                continue;
            }
        }

        // until ends up as the earliest deadline; when there is none, the thread waits for events
        // only.
        std::optional<SteadyClock::time_point> until;
        const auto waitUntil = [&until](SteadyClock::time_point at) { until = until ? std::min(*until, at) : at; };
        bool wantWrite = false;
        if (!m_out.empty()) {
            // A head not yet due sets a wake-up time; a head that is due asks the poll for
            // POLLOUT.
            const auto readyAt = NextByteAt(m_out.front());
            if (readyAt <= now)
                wantWrite = true;
            else
                waitUntil(readyAt);
        }
        if (m_unplugSince)
            waitUntil(now + std::chrono::milliseconds(5));
        // While the thread runs, only this thread closes the line, so the copied descriptor stays
        // open across the unlocked poll.
        const int master = m_master;
        lock.unlock();

        pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
        if (PollUntil(fds, 2, until, now) < 0) {
            if (errno == EINTR)
                continue;
            // Any poll error other than EINTR ends the serving thread.
            return;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            char buffer[256];
            // The read runs unlocked; Receive takes the lock itself.
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                Receive(buffer, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & POLLOUT) {
            // The lock taken here is released when the unique_lock leaves scope at the end of the
            // pass.
            lock.lock();
            WriteSome();
        }
    }
}

// When the next byte of `head` is due on the line; called with the lock held.
SteadyClock::time_point SimulatedReader::NextByteAt(const Pending& head) const
{
    // Example at 1920 bytes per second: if the line's next byte is due at 10 ms and the head
    // became ready at 8 ms, the head waits until 10 ms.
    if (m_pace <= 0 || m_lineHeld)
        return head.readyAt;
    // The line goes on from its last byte while answers follow each other,
    // and starts afresh when an answer finds it idle.
    return std::max(head.readyAt, m_nextByteAt);
}

// Sends what the head of the queue allows; called with the lock held.
bool SimulatedReader::WriteSome()
{
    // An endless answer stopped by SetFault may have nothing left.
    while (!m_out.empty() && m_out.front().sent == m_out.front().bytes.size() && !m_out.front().endless)
        m_out.pop_front();
    if (m_out.empty() || m_master < 0)
        return false;
    Pending& head = m_out.front();
    // An endless answer is topped up whenever fewer than 64 bytes are unsent. The part already
    // sent is erased so the buffer does not grow, and a fixed record stands in when the on-line
    // listing is empty.
    if (head.endless && head.bytes.size() - head.sent < 64) {
        // Passages after passages, never the closing byte 3.
        const std::string& listing = m_readers[m_onLine].listing;
        const std::string more = listing.empty() ? PassageRecord({8, 15, 12, 3, "12345678"}) : listing;
        head.bytes.erase(0, head.sent);
        head.sent = 0;
        head.bytes += more;
    }
    // Large listings go out in many writes: only an offset moves, so the
    // time to send them stays proportional to their size.
    std::size_t size = head.bytes.size() - head.sent;
    const auto now = SteadyClock::now();
    std::chrono::duration<double> period{0};
    if (m_pace > 0) {
        // Every byte has its own deadline on the line, one period after the
        // one before: a late wake-up sends the bytes due by now at once, so
        // the rate over an answer is the pace however the thread is
        // scheduled.
        period = std::chrono::duration<double>(1.0 / m_pace);
        // A held line restarts from now rather than from its old deadline.
        m_nextByteAt = m_lineHeld ? now : NextByteAt(head);
        m_lineHeld = false;
        const auto late = std::max(now - m_nextByteAt, SteadyClock::duration::zero());
        // At 1000 bytes per second the period is 1 ms: an on-time call writes 1 byte, and a call
        // 3.5 ms late writes 1 + 3 = 4.
        size = std::min(size, 1 + static_cast<std::size_t>(late / period));
    }
    const ssize_t n = ::write(m_master, head.bytes.data() + head.sent, size);
    // A full buffer (the tool has stopped reading) holds the line: it picks
    // up again once there is room, without a burst to catch up.
    m_lineHeld = n < static_cast<ssize_t>(size);
    if (n <= 0)
        return false;
    head.sent += static_cast<std::size_t>(n);
    if (m_pace > 0)
        m_nextByteAt += std::chrono::duration_cast<SteadyClock::duration>(period * static_cast<double>(n));
    if (head.sent == head.bytes.size() && !head.endless) {
        if (head.unplugs)
            m_unplugSince = now;
        const auto pause = head.pauseAfter;
        m_out.pop_front();
        if (pause.count() > 0 && !m_out.empty())
            m_out.front().readyAt = std::max(m_out.front().readyAt, now + pause);
    }
    return true;
}

void SimulatedReader::Receive(const char* data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    // Every byte is kept in m_received, including bytes outside any frame.
    m_received.append(data, size);
    for (std::size_t i = 0; i < size && m_master >= 0; ++i) {
        const char c = data[i];
        // An STX inside a frame restarts it; an ETX outside a frame is ignored.
        if (c == kStx) {
            m_inFrame = true;
            m_partial.clear();
        } else if (c == kEtx && m_inFrame) {
            m_inFrame = false;
            // The countdown drops by one per frame; at zero the swap happens before the frame is
            // recorded, so that frame counts for the new reader. A countdown of 3 sends the fourth
            // frame to the other reader.
            if (m_swapCountdown) {
                if (*m_swapCountdown == 0) {
                    m_swapCountdown.reset();
                    m_onLine = 1 - m_onLine;
                    ++m_swaps;
                } else {
                    --*m_swapCountdown;
                }
            }
            m_frames.push_back(kStx + m_partial + kEtx);
            m_frameReaders.push_back(m_onLine);
            // This wakes WaitForFrames.
            m_framesChanged.notify_all();
            bool unplugNow = false;
            std::vector<Pending> answers = Answer(m_partial, unplugNow);
            if (unplugNow) {
                // An unplug drops the rest of this buffer along with the frame's answers.
                Unplug();
                return;
            }
            for (Pending& answer : answers)
                m_out.push_back(std::move(answer));
        } else if (m_inFrame) {
            m_partial += c;
        }
    }
}

// The reader's answer to one frame's content, faults apart; stores what the
// frame carries. Called with the lock held.
std::string SimulatedReader::NormalAnswer(const std::string& content)
{
    // The payload is what follows the two-character command: "SH120000" gives "120000".
    const std::string payload = content.size() > 2 ? content.substr(2) : std::string();
    Memory& reader = m_readers[m_onLine];
    if (content == "CT")
        return m_fault.fault == Fault::CtOnlyY ? "Y" : std::string{kAck, 'Y'};
    if (content == "IL")
        return m_fault.fault == Fault::NotXK40 ? "\x02IL02XK30\x03" : "\x02IL03XK40\x03";
    if (content == "IR")
        return "\x02IRV" + reader.version + kEtx;
    if (content == "W")
        return "W\x05" + reader.listing + kEtx;
    if (content == "CW") {
        // CW empties only the listing of the reader on line.
        reader.listing.clear();
        return {kAck};
    }
    if (content == "IN") {
        // A seed set with SetChallenge fixes the encoded challenge; without one it changes with
        // the minute.
        const std::uint8_t seed = m_challengeSeed.value_or(MinuteSeed());
        std::string challenge = EncodeChained(m_challenge, seed);
        if (m_fault.fault == Fault::NoiseInChallenge) {
            // Stray bytes spread among the hexadecimal characters, none of
            // them a hexadecimal digit: the text after "IN" is not a challenge.
            static const char kStray[] = "GHKMNPRTXZ#?*!";
            std::string noisy;
            const std::size_t strays = m_fault.bytes;
            // Strays go before positions next × size / (strays + 1): a 10-character challenge with
            // 3 strays gets them before indexes 2, 5 and 7. A short challenge can receive several
            // strays at one index.
            for (std::size_t i = 0, next = 1; i <= challenge.size(); ++i) {
                while (next <= strays && i == next * challenge.size() / (strays + 1)) {
                    // The noise state is stepped per stray and reset by SetFault, so a fault set
                    // again repeats the same noise.
                    m_noiseState = m_noiseState * 1103515245u + 12345u;
                    noisy += kStray[(m_noiseState >> 16) % (sizeof kStray - 1)];
                    ++next;
                }
                if (i < challenge.size())
                    noisy += challenge[i];
            }
            challenge = noisy;
        }
        return std::string{kAck, kStx} + "IN" + challenge + kEtx;
    }
    if (StartsWith(content, "SH")) {
        m_clock = payload;
        return "\x02SHOK\x03";
    }
    for (auto [command, store] : {std::pair{"SG", &m_site}, std::pair{"SN", &m_toolChallenge},
                                  std::pair{"SJ", &m_toolAnswer}, std::pair{"IJ", &m_readerAnswer}}) {
        if (StartsWith(content, command)) {
            *store = payload;
            return {kAck};
        }
    }
    // Any other content is refused with NAK.
    return {kNak};
}

std::vector<SimulatedReader::Pending> SimulatedReader::Answer(const std::string& content, bool& unplugNow)
{
    // Every answer is due only after the configured reply delay.
    const auto readyAt = SteadyClock::now() + m_replyDelay;
    const Fault fault = m_fault.fault;
    if (fault == Fault::Silent)
        return {};
    if (fault == Fault::Garbage)
        return {{kGarbage, readyAt}};
    // The key is the whole content for "W" and otherwise its first two characters, which is what
    // SetReply and the mute and unplug-on commands are matched against.
    const std::string command = content == "W" ? content : content.substr(0, 2);
    // A command the reader never took: no answer, and nothing it would do.
    if (fault == Fault::UnplugOnCommand && command == m_fault.command) {
        unplugNow = true;
        return {};
    }
    if (fault == Fault::Unanswered && command == m_fault.command)
        return {};

    // NormalAnswer runs even when SetReply overrides the text, so its side effects, such as
    // clearing the listing or storing payloads, still take place.
    std::string reply = NormalAnswer(content);
    if (const auto found = m_replies.find(command); found != m_replies.end())
        reply = found->second;
    if (command == "W") {
        switch (fault) {
        case Fault::EndlessStream:
            // Only the header is queued, marked endless; WriteSome keeps adding passages to it.
            return {{"W\x05", readyAt, true}};
        case Fault::UnplugInDump:
            // The dump stops after m_fault.bytes bytes and the line then unplugs; a cut that
            // leaves nothing unplugs at once.
            reply.resize(std::min(reply.size(), m_fault.bytes));
            if (reply.empty()) {
                unplugNow = true;
                return {};
            }
            return {{reply, readyAt, false, true}};
        case Fault::PauseInDump: {
            // A pause after every `bytes` bytes, `pauses` times, while the
            // answer lasts; the rest follows the last pause.
            if (m_fault.bytes == 0)
                return {{reply, readyAt + m_fault.pause}};
            std::vector<Pending> parts;
            std::size_t at = 0;
            // A part is cut only while more remains after it: a 250-byte reply with bytes 100 and
            // pauses 3 gives 100, 100, then 50, so only two pauses.
            for (std::size_t n = 0; n < m_fault.pauses && at + m_fault.bytes < reply.size(); ++n) {
                parts.push_back({reply.substr(at, m_fault.bytes), readyAt, false, false, m_fault.pause});
                at += m_fault.bytes;
            }
            // A reply no longer than one part goes out whole, with no pause.
            if (parts.empty())
                break;
            parts.push_back({reply.substr(at), readyAt});
            return parts;
        }
        case Fault::NoiseInDump:
            if (m_fault.bytes > 0) {
                std::string noisy;
                for (std::size_t i = 0; i < reply.size(); ++i) {
                    noisy += reply[i];
                    // After every bytes-th byte comes one printable byte from 0x21 to 0x7E: with
                    // bytes 7, one follows the 7th, the 14th and so on.
                    if ((i + 1) % m_fault.bytes == 0) {
                        m_noiseState = m_noiseState * 1103515245u + 12345u;
                        noisy += static_cast<char>(0x21 + (m_noiseState >> 16) % 0x5E);
                    }
                }
                reply = noisy;
            }
            break;
        default:
            break;
        }
    }
    // An empty reply, for example one set through SetReply, sends nothing.
    if (reply.empty())
        return {};
    return {{reply, readyAt}};
}

// ---------------------------------------------------------------------------
// Configuration and record

template <typename T> T SimulatedReader::Locked(const T& field) const
{
    // The field is returned as a copy made under the lock.
    std::lock_guard lock(m_mutex);
    return field;
}

template <typename T> void SimulatedReader::Store(T& field, const T& value)
{
    std::lock_guard lock(m_mutex);
    field = value;
}

SimulatedReader::Memory& SimulatedReader::Reader(int reader)
{
    // Only the two reader numbers are accepted; any other number throws rather than indexing
    // m_readers.
    if (reader != kFirstReader && reader != kSecondReader)
        throw std::out_of_range("no such reader behind the line: " + std::to_string(reader));
    return m_readers[reader];
}

const SimulatedReader::Memory& SimulatedReader::Reader(int reader) const
{
    // The const overload reuses the same check and only reads through the result.
    return const_cast<SimulatedReader*>(this)->Reader(reader);
}

void SimulatedReader::SetVersion(const std::string& version)
{
    // The change applies to whichever reader is on line at the time of the call.
    SetVersionOf(OnLine(), version);
}

void SimulatedReader::SetPassages(const std::vector<Passage>& passages)
{
    SetListing(sim::ListingOf(passages));
}

void SimulatedReader::SetListing(const std::string& raw)
{
    std::lock_guard lock(m_mutex);
    m_readers[m_onLine].listing = raw;
}

std::string SimulatedReader::Listing() const
{
    std::lock_guard lock(m_mutex);
    return m_readers[m_onLine].listing;
}

void SimulatedReader::SetVersionOf(int reader, const std::string& version)
{
    std::lock_guard lock(m_mutex);
    Reader(reader).version = version;
}

void SimulatedReader::SetPassagesOf(int reader, const std::vector<Passage>& passages)
{
    SetListingOf(reader, sim::ListingOf(passages));
}

void SimulatedReader::SetListingOf(int reader, const std::string& raw)
{
    std::lock_guard lock(m_mutex);
    Reader(reader).listing = raw;
}

std::string SimulatedReader::VersionOf(int reader) const
{
    std::lock_guard lock(m_mutex);
    return Reader(reader).version;
}

std::string SimulatedReader::MemoryOf(int reader) const
{
    std::lock_guard lock(m_mutex);
    return Reader(reader).listing;
}

int SimulatedReader::OnLine() const
{
    return Locked(m_onLine);
}

int SimulatedReader::Swap()
{
    std::lock_guard lock(m_mutex);
    m_onLine = 1 - m_onLine;
    ++m_swaps;
    return m_onLine;
}

void SimulatedReader::SetSwapAfter(std::optional<std::size_t> frames)
{
    Store(m_swapCountdown, frames);
}

double SimulatedReader::ServingCpuSeconds() const
{
    // Reports the serving thread's CPU time in seconds, or 0 when the thread is gone or its clock
    // cannot be read.
    clockid_t clock{};
    timespec used{};
    if (!m_thread.joinable() ||
        pthread_getcpuclockid(const_cast<std::thread&>(m_thread).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

int SimulatedReader::Swaps() const
{
    return Locked(m_swaps);
}

void SimulatedReader::SetReply(const std::string& command, std::optional<std::string> reply)
{
    std::lock_guard lock(m_mutex);
    if (reply)
        m_replies[command] = *reply;
    else
        m_replies.erase(command);
}

void SimulatedReader::SetFault(Fault fault, std::size_t bytes)
{
    FaultSetting setting;
    setting.fault = fault;
    setting.bytes = bytes;
    // The single number serves as both byte count and frame count: SetFault(SwapAfterFrames, 3)
    // sends the fourth frame to the other reader.
    setting.frames = bytes;
    SetFault(setting);
}

void SimulatedReader::SetFault(const FaultSetting& fault)
{
    // A swap is not stored as m_fault, so the current fault stays in force.
    if (fault.fault == Fault::SwapAfterFrames) {
        SetSwapAfter(fault.frames);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_fault = fault;
        // A fault set again plays again the same way (the same noise).
        m_noiseState = kNoiseSeed;
        // Clearing endless lets an endless answer finish with what it already holds.
        for (Pending& pending : m_out)
            pending.endless = false;
    }
    Wake();
}

void SimulatedReader::SetPace(double bytesPerSecond)
{
    std::lock_guard lock(m_mutex);
    // Negative rates become 0, which leaves the line unpaced.
    m_pace = std::max(bytesPerSecond, 0.0);
}

void SimulatedReader::SetReplyDelay(std::chrono::milliseconds delay)
{
    Store(m_replyDelay, delay);
}

void SimulatedReader::SetChallenge(const std::string& challenge, std::optional<std::uint8_t> seed)
{
    std::lock_guard lock(m_mutex);
    m_challenge = challenge;
    m_challengeSeed = seed;
}

void SimulatedReader::Inject(const std::string& bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // Injected bytes are due now but queue behind any answers still pending.
        m_out.push_back({bytes, SteadyClock::now()});
    }
    Wake();
}

std::vector<std::string> SimulatedReader::Frames() const
{
    return Locked(m_frames);
}

std::vector<std::string> SimulatedReader::FramesOf(int reader) const
{
    std::lock_guard lock(m_mutex);
    Reader(reader); // refuses another number
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < m_frames.size(); ++i)
        if (m_frameReaders[i] == reader)
            frames.push_back(m_frames[i]);
    return frames;
}

std::string SimulatedReader::ReceivedBytes() const
{
    return Locked(m_received);
}

bool SimulatedReader::WaitUntilSent(std::chrono::milliseconds timeout) const
{
    // Returns true once the queue is empty, the line is unplugged, or the head is due while the
    // line's buffer is full, meaning the rest waits on the tool; otherwise it checks every 5 ms
    // until the timeout.
    const auto until = SteadyClock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_out.empty() || m_master < 0)
                return true;
            // A line whose buffer is full waits for the tool to read.
            pollfd line{m_master, POLLOUT, 0};
            if (poll(&line, 1, 0) == 0 && m_out.front().readyAt <= SteadyClock::now())
                return true;
        }
        if (SteadyClock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SimulatedReader::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate guards against spurious wake-ups, and the result is the predicate's value at
    // timeout.
    return m_framesChanged.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
}

void SimulatedReader::ClearReceived()
{
    std::lock_guard lock(m_mutex);
    // Frames and their reader numbers are cleared together so their indexes stay paired.
    m_frames.clear();
    m_frameReaders.clear();
    m_received.clear();
}

std::string SimulatedReader::ClockPayload() const
{
    return Locked(m_clock);
}

std::string SimulatedReader::SitePayload() const
{
    return Locked(m_site);
}

std::string SimulatedReader::ToolChallenge() const
{
    return Locked(m_toolChallenge);
}

std::string SimulatedReader::ToolAnswer() const
{
    return Locked(m_toolAnswer);
}

std::string SimulatedReader::ReaderAnswer() const
{
    return Locked(m_readerAnswer);
}

bool SimulatedReader::Unplugged() const
{
    return Locked(m_unplugged);
}

int SimulatedReader::Unplugs() const
{
    return Locked(m_unplugs);
}

void SimulatedReader::Replug()
{
    {
        std::lock_guard lock(m_mutex);
        // A plugged-in reader is left alone.
        if (!m_unplugged && m_master >= 0)
            return;
        m_replugRequested = true;
    }
    Wake();
    // Plugged in once the serving thread has opened the new line.
    for (int i = 0; i < 200 && Unplugged(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void SimulatedReader::SetReplugAfter(std::chrono::milliseconds delay)
{
    Store(m_replugAfter, delay);
    // The wake-up lets a thread sleeping while unplugged work out its new deadline.
    Wake();
}

std::string SimulatedReader::SlavePath() const
{
    return Locked(m_slavePath);
}

} // namespace brindor::sim
