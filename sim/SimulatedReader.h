#pragma once
// A simulated XK40 emergency reader on a pseudo-terminal, for tests and for
// trying the tool without hardware.
//
// The reader serves the slave side of a pseudo-terminal pair from its own
// thread: the tool opens SlavePath() (or the link made to it) as its serial
// port. It answers the frames STX command [payload] ETX as a reader does and
// records every frame it receives, so a test can check exactly what the tool
// sent. Every member may be called from any thread while it serves.
//
// Two readers stand behind the line, as when a technician moves one adapter
// from reader to reader: the first answers from the start, the second (by
// default a version "32" reader holding eight passages of its own) answers
// once the line is swapped over (Swap, or the swap fault after a number of
// frames). Each has its own version and its own memory: clearing one leaves
// the other's as it was. Faults, replaced replies, the pace and the challenge
// belong to the line and apply to whichever reader is on it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindor::sim {

// One memorised passage: hour, minute, day and month, then the badge field.
struct Passage {
    int hour = 0;
    int minute = 0;
    int day = 1;
    int month = 1;
    std::string badge;
};

// "F" + hhmmddMM + badge + "F", as the reader lists a passage.
std::string PassageRecord(const Passage& passage);
// The records of all passages, one after the other.
std::string ListingOf(const std::vector<Passage>& passages);

// `count` passages with plausible times and badges drawn from `seed`: mostly
// eight-digit badge fields, every fifth a ten-digit scrambled field as newer
// readers store them.
std::vector<Passage> SamplePassages(int count, std::uint32_t seed);

// The reader's side of the minute-seeded XOR chain: the seed byte, then for
// each byte c the running value k ^= c; written as uppercase hexadecimal.
// "12345678" with seed 0x37 gives "37063407330630073F".
std::string EncodeChained(const std::string& value, std::uint8_t seed);
// The inverse: byte i is chained byte i XOR chained byte i + 1.
std::string DecodeChained(const std::string& hex);

// How the reader misbehaves.
enum class Fault {
    None,
    Silent,           // answers nothing at all
    CtOnlyY,          // answers CT with the single character "Y"
    NotXK40,          // identifies without "IL03"
    Garbage,          // answers every frame with bytes that mean nothing
    EndlessStream,    // answers W with passages that never end
    UnplugInDump,     // closes the line after `bytes` of the reply to W
    PauseInDump,      // stops for `pause` after `bytes` of the reply to W, then sends the rest
    Unanswered,       // leaves `command` unanswered ("W": a dump that never starts)
    UnplugOnCommand,  // closes the line as soon as a `command` frame arrives
    NoiseInDump,      // inserts a stray byte after every `bytes` bytes of the reply to W
    NoiseInChallenge, // inserts `bytes` stray bytes among the 18 hexadecimal characters of the answer to IN
    SwapAfterFrames,  // the other reader answers from the frame after the next `frames` on (once)
};

// The readers behind the line.
inline constexpr int kFirstReader = 0;
inline constexpr int kSecondReader = 1;

// The second reader as it stands by default: version "32", whose badge fields
// a version "33" reading would decode into other numbers, and eight passages
// unlike the first reader's.
inline constexpr char kSecondReaderVersion[] = "32";
inline constexpr int kSecondReaderPassages = 8;
inline constexpr std::uint32_t kSecondReaderSeed = 32;

// A fault with what it needs. The two unplugging faults happen once: the
// reader plugged back in (Replug) behaves again. SwapAfterFrames is not a
// fault of the line: setting it arms the swap and keeps the fault in force.
struct FaultSetting {
    Fault fault = Fault::None;
    std::size_t bytes = 0;              // UnplugInDump, PauseInDump, NoiseInDump, NoiseInChallenge
    std::string command;                // Unanswered, UnplugOnCommand: "W", "CW", "SH" ...
    std::chrono::milliseconds pause{0}; // PauseInDump
    std::size_t pauses = 1;             // PauseInDump: one pause after every `bytes` bytes, this many times
    std::size_t frames = 0;             // SwapAfterFrames
};

// The fault written as xk40-sim's --fault takes it: "silent", "ct-only-y",
// "not-xk40", "garbage", "endless", "unplug[:BYTES]" (default 100),
// "pause[:BYTES[:MS[:COUNT]]]" (100 bytes, 2000 ms, once),
// "mute:COMMAND", "unplug-on:COMMAND", "noise[:EVERY]" (7),
// "in-noise[:BYTES]" (3), "swap:FRAMES". Nothing for anything else.
std::optional<FaultSetting> ParseFault(const std::string& text);

// The pace of xk40-sim's --pace: "N" bytes per second, or "Nbaud" for a
// line at N baud with ten bits per character. Nothing for anything else.
std::optional<double> ParsePace(const std::string& text);

class SimulatedReader {
public:
    // Opens the pseudo-terminal pair and starts serving. With `linkPath`, a
    // symbolic link to the slave is made there (an existing link is
    // replaced, any other file is refused). Throws std::system_error.
    explicit SimulatedReader(const std::string& linkPath = {});
    // Stops serving, closes the pair and removes the link.
    ~SimulatedReader();
    SimulatedReader(const SimulatedReader&) = delete;
    SimulatedReader& operator=(const SimulatedReader&) = delete;

    // The slave's device path (/dev/pts/N); another one after a replug.
    std::string SlavePath() const;
    // The link, or the empty text.
    const std::string& LinkPath() const { return m_linkPath; }

    // --- How the reader behaves (takes effect with the next frame) --------
    // Two characters sent in the answer to IR (default "33"), for the reader
    // on the line.
    void SetVersion(const std::string& version);
    // The memory of the reader on the line as passages, or as the raw bytes
    // listed between byte 5 and byte 3.
    void SetPassages(const std::vector<Passage>& passages);
    void SetListing(const std::string& raw);
    std::string Listing() const;
    // The same for either reader (kFirstReader, kSecondReader), on the line
    // or not. Throws std::out_of_range for another number.
    void SetVersionOf(int reader, const std::string& version);
    void SetPassagesOf(int reader, const std::vector<Passage>& passages);
    void SetListingOf(int reader, const std::string& raw);
    std::string VersionOf(int reader) const;
    std::string MemoryOf(int reader) const; // its listing, as Listing gives it
    // The reader on the line: kFirstReader until a swap.
    int OnLine() const;
    // Moves the line over to the other reader: it answers from the next
    // frame on, while the port stays open. Answers already under way finish.
    // Returns the reader now on the line.
    int Swap();
    // The other reader answers from the frame after the next `frames` on;
    // once. Nothing (std::nullopt) disarms it.
    void SetSwapAfter(std::optional<std::size_t> frames);
    // Times the line was swapped over (by Swap or after frames).
    int Swaps() const;
    // The processor time the serving thread has used, in seconds (a
    // benchmark takes the reader's share out of the process's).
    double ServingCpuSeconds() const;
    // Replaces the reader's answer to a command ("W", "CT", "IL" ...) by
    // exactly `reply` (the empty text: silence); nothing (std::nullopt)
    // restores the normal answer. Faults still apply on top.
    void SetReply(const std::string& command, std::optional<std::string> reply);
    // `bytes`: for UnplugInDump, the bytes of the answer to W sent before
    // the line is closed; for PauseInDump and NoiseInDump as FaultSetting says.
    // Setting a fault ends an endless answer in progress.
    void SetFault(Fault fault, std::size_t bytes = 0);
    void SetFault(const FaultSetting& fault);
    // Bytes per second sent, imitating a line speed (0: as fast as possible).
    // A pseudo-terminal delivers at once whatever is written to it; paced,
    // the reader writes its answers byte by byte, each at its own deadline
    // on the line as a UART sends them, so the rate holds over a whole
    // answer (a late wake-up of the serving thread sends the bytes already
    // due together).
    void SetPace(double bytesPerSecond);
    // The pace of a line at `baud` with ten bits per character (start bit,
    // eight data bits, one stop bit).
    void SetLineSpeed(int baud) { SetPace(baud / 10.0); }
    // Delay before each answer starts.
    void SetReplyDelay(std::chrono::milliseconds delay);
    // The reader's own challenge (8 bytes) sent in the answer to IN, and the
    // seed of its chain (default: the current minute read as hexadecimal).
    void SetChallenge(const std::string& challenge, std::optional<std::uint8_t> seed = std::nullopt);
    // Sends bytes on the line unasked.
    void Inject(const std::string& bytes);

    // --- What the reader received ------------------------------------------
    // Every complete frame, STX and ETX included, in order of arrival.
    std::vector<std::string> Frames() const;
    // The frames that reached one reader (those it answered, or left
    // unanswered through a fault).
    std::vector<std::string> FramesOf(int reader) const;
    // Every byte received, framed or not.
    std::string ReceivedBytes() const;
    // Waits until every answer queued so far has gone out on the line, or
    // the rest waits only for the tool to read a full line (an endless
    // answer never goes out); false on time-out.
    bool WaitUntilSent(std::chrono::milliseconds timeout) const;
    // Waits until at least `count` frames have arrived; false on time-out.
    bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    void ClearReceived();
    // The payloads last stored by SH (15), SG (16), SN, SJ and IJ (18 hex).
    std::string ClockPayload() const;
    std::string SitePayload() const;
    std::string ToolChallenge() const;
    std::string ToolAnswer() const;
    std::string ReaderAnswer() const;
    // True from an unplugging fault until the next Replug.
    bool Unplugged() const;
    // Plugs the reader back in after an unplug: a new pseudo-terminal (see
    // SlavePath), the link pointed at it. Nothing while plugged in.
    void Replug();
    // Replugs by itself this long after each unplug (0: only Replug does).
    void SetReplugAfter(std::chrono::milliseconds delay);
    // Times the reader was unplugged.
    int Unplugs() const;

private:
    struct Pending {
        std::string bytes;
        std::chrono::steady_clock::time_point readyAt;
        bool endless = false;                    // refilled as it drains
        bool unplugs = false;                    // the line closes once it is sent
        std::chrono::milliseconds pauseAfter{0}; // silence before the next answer
        std::size_t sent = 0;                    // bytes of `bytes` already written
    };

    // Opens a pseudo-terminal pair in raw mode and points the link at it.
    void OpenLine();
    void PointLink();
    void Serve();
    void Receive(const char* data, std::size_t size);
    // The answers queued for one frame's content.
    std::vector<Pending> Answer(const std::string& content, bool& unplugNow);
    std::string NormalAnswer(const std::string& content);
    bool WriteSome();
    std::chrono::steady_clock::time_point NextByteAt(const Pending& head) const;
    void Unplug();
    void CloseLine();
    void Wake();
    template <typename T> T Locked(const T& field) const;
    template <typename T> void Store(T& field, const T& value);

    int m_master = -1;
    int m_slave = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::string m_slavePath;
    std::string m_linkPath;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_framesChanged;
    bool m_stop = false;
    // One reader behind the line.
    struct Memory {
        std::string version;
        std::string listing;
    };
    Memory& Reader(int reader);
    const Memory& Reader(int reader) const;

    // Configuration
    Memory m_readers[2];
    int m_onLine = kFirstReader;
    std::optional<std::size_t> m_swapCountdown;
    int m_swaps = 0;
    std::map<std::string, std::string> m_replies;
    FaultSetting m_fault;
    double m_pace = 0;
    std::chrono::milliseconds m_replyDelay{0};
    std::string m_challenge = "87654321";
    std::optional<std::uint8_t> m_challengeSeed;
    // Record
    std::vector<std::string> m_frames;
    std::vector<int> m_frameReaders; // who received each of m_frames
    std::string m_received;
    std::string m_clock, m_site, m_toolChallenge, m_toolAnswer, m_readerAnswer;
    bool m_unplugged = false;
    int m_unplugs = 0;
    std::chrono::milliseconds m_replugAfter{0};
    bool m_replugRequested = false;
    // Serving thread only
    std::string m_partial;
    bool m_inFrame = false;
    std::deque<Pending> m_out;
    std::chrono::steady_clock::time_point m_nextByteAt; // deadline of the next byte, paced
    bool m_lineHeld = false;                            // the last write found the buffer full
    std::optional<std::chrono::steady_clock::time_point> m_unplugSince;
    std::optional<std::chrono::steady_clock::time_point> m_unpluggedAt;
    static constexpr std::uint32_t kNoiseSeed = 12345;
    std::uint32_t m_noiseState = kNoiseSeed;

    std::thread m_thread;
};

} // namespace brindor::sim
