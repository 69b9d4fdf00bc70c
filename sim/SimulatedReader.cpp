#include "sim/SimulatedReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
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

[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

std::string TwoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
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

// Bytes that answer nothing: no "Y" in second place, no "IL03".
const std::string kGarbage = std::string("#\x00", 2) + "?\xFF~\x7F";

} // namespace

// ---------------------------------------------------------------------------
// Memory contents and the chain

std::string PassageRecord(const Passage& passage)
{
    return "F" + TwoDigits(passage.hour) + TwoDigits(passage.minute) + TwoDigits(passage.day) +
           TwoDigits(passage.month) + passage.badge + "F";
}

std::string ListingOf(const std::vector<Passage>& passages)
{
    std::string listing;
    for (const Passage& passage : passages)
        listing += PassageRecord(passage);
    return listing;
}

std::vector<Passage> SamplePassages(int count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const auto draw = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<Passage> passages;
    int day = draw(1, 20);
    const int month = draw(1, 12);
    int minuteOfDay = draw(6 * 60, 9 * 60);
    for (int i = 0; i < std::max(count, 0); ++i) {
        minuteOfDay += draw(1, 90);
        if (minuteOfDay >= 24 * 60) {
            minuteOfDay -= 24 * 60;
            day = day % 28 + 1;
        }
        Passage passage{minuteOfDay / 60, minuteOfDay % 60, day, month, {}};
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
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::string value;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        value += static_cast<char>(bytes[i] ^ bytes[i + 1]);
    return value;
}

// ---------------------------------------------------------------------------
// The line

SimulatedReader::SimulatedReader(const std::string& linkPath)
{
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        ThrowErrno("openpty");
    // A constructor that throws runs no destructor: what is open so far is
    // closed here.
    try {
        Prepare(linkPath);
    } catch (...) {
        CloseLine();
        for (int fd : {m_wakeRead, m_wakeWrite})
            if (fd >= 0)
                ::close(fd);
        throw;
    }
    m_thread = std::thread([this] { Serve(); });
}

void SimulatedReader::Prepare(const std::string& linkPath)
{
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
    if (ptsname_r(m_master, name, sizeof name) != 0)
        ThrowErrno("ptsname_r");
    m_slavePath = name;

    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        ThrowErrno("pipe2");
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];

    if (!linkPath.empty()) {
        namespace fs = std::filesystem;
        std::error_code ignored;
        if (fs::is_symlink(fs::symlink_status(linkPath, ignored)))
            fs::remove(linkPath, ignored);
        fs::create_symlink(m_slavePath, linkPath); // throws on an existing file
        m_linkPath = linkPath;
    }
}

SimulatedReader::~SimulatedReader()
{
    {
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
    [[maybe_unused]] const auto written = ::write(m_wakeWrite, &byte, 1);
}

void SimulatedReader::CloseLine()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
}

void SimulatedReader::Serve()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        if (m_stop || m_master < 0)
            return;
        const auto now = SteadyClock::now();

        // A line being unplugged closes once the tool has read what was sent
        // (the kernel drops unread bytes on hang-up), or after 2 s.
        if (m_unplugSince) {
            int waiting = 0;
            ioctl(m_slave, FIONREAD, &waiting);
            const auto since = now - *m_unplugSince;
            if ((waiting == 0 && since >= std::chrono::milliseconds(20)) || since >= std::chrono::seconds(2)) {
                CloseLine();
                m_unplugged = true;
                return;
            }
        }

        int timeout = -1;
        const auto waitUntil = [&](SteadyClock::time_point at) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
            const int wait = static_cast<int>(std::max<long long>(ms, 0));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        };
        bool wantWrite = false;
        if (!m_out.empty()) {
            const auto readyAt = std::max(m_out.front().readyAt, m_pace > 0 ? m_nextByteAt : now);
            if (readyAt <= now)
                wantWrite = true;
            else
                waitUntil(readyAt);
        }
        if (m_unplugSince)
            waitUntil(now + std::chrono::milliseconds(5));
        lock.unlock();

        pollfd fds[2] = {{m_wakeRead, POLLIN, 0},
                         {m_master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
        if (poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                Receive(buffer, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & POLLOUT) {
            lock.lock();
            WriteSome();
        }
    }
}

// Sends what the head of the queue allows; called with the lock held.
bool SimulatedReader::WriteSome()
{
    if (m_out.empty() || m_master < 0)
        return false;
    Pending& head = m_out.front();
    if (head.endless && head.bytes.size() - head.sent < 64) {
        // Passages after passages, never the closing byte 3.
        const std::string more = m_listing.empty() ? PassageRecord({8, 15, 12, 3, "12345678"}) : m_listing;
        head.bytes.erase(0, head.sent);
        head.sent = 0;
        head.bytes += more;
    }
    // Large listings go out in many writes: only an offset moves, so the
    // time to send them stays proportional to their size.
    const std::size_t left = head.bytes.size() - head.sent;
    const std::size_t size = m_pace > 0 ? 1 : left;
    const ssize_t n = ::write(m_master, head.bytes.data() + head.sent, size);
    if (n <= 0)
        return false;
    head.sent += static_cast<std::size_t>(n);
    if (m_pace > 0)
        m_nextByteAt = SteadyClock::now() + std::chrono::microseconds(1000000 / m_pace);
    if (head.sent == head.bytes.size() && !head.endless) {
        if (head.unplugs)
            m_unplugSince = SteadyClock::now();
        m_out.pop_front();
    }
    return true;
}

void SimulatedReader::Receive(const char* data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    m_received.append(data, size);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == kStx) {
            m_inFrame = true;
            m_partial.clear();
        } else if (c == kEtx && m_inFrame) {
            m_inFrame = false;
            m_frames.push_back(kStx + m_partial + kEtx);
            m_framesChanged.notify_all();
            bool endless = false;
            bool unplugs = false;
            std::string answer = Answer(m_partial, endless, unplugs);
            if (unplugs && answer.empty()) {
                m_unplugSince = SteadyClock::now();
            } else if (!answer.empty() || endless) {
                m_out.push_back({std::move(answer), SteadyClock::now() + m_replyDelay, endless, unplugs});
            }
        } else if (m_inFrame) {
            m_partial += c;
        }
    }
}

// The reader's answer to one frame's content, faults apart; stores what the
// frame carries. Called with the lock held.
std::string SimulatedReader::NormalAnswer(const std::string& content)
{
    const std::string payload = content.size() > 2 ? content.substr(2) : std::string();
    if (content == "CT")
        return m_fault == Fault::CtOnlyY ? "Y" : std::string{kAck, 'Y'};
    if (content == "IL")
        return m_fault == Fault::NotXK40 ? "\x02IL02XK30\x03" : "\x02IL03XK40\x03";
    if (content == "IR")
        return "\x02IRV" + m_version + kEtx;
    if (content == "W")
        return "W\x05" + m_listing + kEtx;
    if (content == "CW") {
        m_listing.clear();
        return {kAck};
    }
    if (content == "IN") {
        const std::uint8_t seed = m_challengeSeed.value_or(MinuteSeed());
        return std::string{kAck, kStx} + "IN" + EncodeChained(m_challenge, seed) + kEtx;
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
    return {kNak};
}

std::string SimulatedReader::Answer(const std::string& content, bool& endless, bool& unplugs)
{
    if (m_fault == Fault::Silent)
        return {};
    if (m_fault == Fault::Garbage)
        return kGarbage;
    std::string reply = NormalAnswer(content);
    const std::string command = content == "W" ? content : content.substr(0, 2);
    if (const auto found = m_replies.find(command); found != m_replies.end())
        reply = found->second;
    if (content == "W" && m_fault == Fault::EndlessStream) {
        endless = true;
        return "W\x05";
    }
    if (content == "W" && m_fault == Fault::UnplugInDump) {
        unplugs = true;
        reply.resize(std::min(reply.size(), m_unplugAfter));
    }
    return reply;
}

// ---------------------------------------------------------------------------
// Configuration and record

template <typename T> T SimulatedReader::Locked(const T& field) const
{
    std::lock_guard lock(m_mutex);
    return field;
}

template <typename T> void SimulatedReader::Store(T& field, const T& value)
{
    std::lock_guard lock(m_mutex);
    field = value;
}

void SimulatedReader::SetVersion(const std::string& version)
{
    Store(m_version, version);
}

void SimulatedReader::SetPassages(const std::vector<Passage>& passages)
{
    SetListing(ListingOf(passages));
}

void SimulatedReader::SetListing(const std::string& raw)
{
    Store(m_listing, raw);
}

std::string SimulatedReader::Listing() const
{
    return Locked(m_listing);
}

void SimulatedReader::SetReply(const std::string& command, std::optional<std::string> reply)
{
    std::lock_guard lock(m_mutex);
    if (reply)
        m_replies[command] = *reply;
    else
        m_replies.erase(command);
}

void SimulatedReader::SetFault(Fault fault, std::size_t unplugAfter)
{
    std::lock_guard lock(m_mutex);
    m_fault = fault;
    m_unplugAfter = unplugAfter;
}

void SimulatedReader::SetPace(int bytesPerSecond)
{
    std::lock_guard lock(m_mutex);
    m_pace = std::max(bytesPerSecond, 0);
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
        m_out.push_back({bytes, SteadyClock::now(), false, false});
    }
    Wake();
}

std::vector<std::string> SimulatedReader::Frames() const
{
    return Locked(m_frames);
}

std::string SimulatedReader::ReceivedBytes() const
{
    return Locked(m_received);
}

bool SimulatedReader::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_framesChanged.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
}

void SimulatedReader::ClearReceived()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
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

} // namespace brindor::sim
