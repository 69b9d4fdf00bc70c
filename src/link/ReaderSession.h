#pragma once
// The framed exchange with the XK40 emergency reader: a frame is STX, the
// command letters, an optional payload and ETX, with no length, address or
// checksum. Replies are not framed: each caller reads a fixed number of
// characters and looks at them itself.

#include "link/ComPort.h"
#include "link/ReaderPort.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brindor {

inline constexpr char STX = '\x02';
inline constexpr char ETX = '\x03';

// STX + command + payload + ETX.
std::string ReaderFrame(const std::string& command, const std::string& payload = {});

// True when a reader version orders after "32" in plain byte order (byte by
// byte, then by length): "33", "40" and "4" are newer; "32", "31", "3" and
// the empty text are not. Newer readers take the site codes and the
// challenge exchange and may scramble their badge fields.
bool IsNewerReader(const std::string& version);

// The session's errors, each its own kind, carrying these texts.
extern const char* const kNoReaderAnswer;  // silent line, wrong speed, wrong device
extern const char* const kNotAnXK40Reader; // no "IL03" in the identification
// Raised before an operation when the line does not fall quiet.
extern const char* const kLineNeverQuiet;

// No "Y" after "CT": nothing answers on the line, or not at this speed.
class ENoReaderAnswer : public Exception {
public:
    ENoReaderAnswer() : Exception(kNoReaderAnswer) {}
};
// Something answers, but it is not an emergency reader.
class ENotAnXK40Reader : public Exception {
public:
    ENotAnXK40Reader() : Exception(kNotAnXK40Reader) {}
};
// The line kept talking for the whole discard limit before an operation.
class ELineNeverQuiet : public Exception {
public:
    ELineNeverQuiet() : Exception(kLineNeverQuiet) {}
};

// The port's device hung up or vanished under a transfer (adapter
// unplugged, cable pulled). The session has closed the port; the message
// names it and tells the operator to check the cable. Still an EComPort
// (number 2 or 3, with the system's code) for callers that catch those.
class ELinkLost : public EComPort {
public:
    ELinkLost(const std::string& portName, const EComPort& cause);
};

// The message of ELinkLost for a port name.
std::string LinkLostMessage(const std::string& portName);

class TReaderSession {
public:
    // Longest the line may keep talking before an operation (see
    // DiscardPendingInput).
    static constexpr std::chrono::milliseconds kDiscardLimit{10000};
    // Characters asked for by each read of the discarding: the line counts
    // as quiet once such a read ends empty (20 + 255 ms of silence).
    static constexpr std::int32_t kDiscardChunk = 20;
    // A pause of the line, beyond three characters' time, after which a
    // read that has received part of a chunk hands it over (ChunkPause):
    // the listing's last chunk then waits no whole read time-out of its
    // own before the empty read that ends the listing. Longer than the
    // bursts in which USB serial adapters deliver (16 ms).
    static constexpr std::chrono::milliseconds kChunkPause{20};

    // `port` is not owned and must outlive the session.
    explicit TReaderSession(IReaderPort& port) : m_port(port) {}

    IReaderPort& Port() { return m_port; }

    // Called after every read and between the reads of a longer wait, so a
    // window can repaint during the exchange, the handshake included.
    void SetKeepAlive(std::function<void()> keepAlive) { m_keepAlive = std::move(keepAlive); }

    // Makes sure the reader on the line is identified: opens the port when
    // it is closed and checks with CT, IL and IR that an emergency reader
    // answers, reading its version into ReaderVersion. Nothing is sent when
    // the reader was identified since the port last opened and none of the
    // port's name and line settings changed since (Identified). On a failed
    // check, or a port error during the exchange, the port is closed before
    // the error passes on; a failed check leaves ReaderVersion unchanged.
    void ConnectReader();

    // True while the port stays open with the name and line settings under
    // which the reader last answered the handshake, and no transfer failed
    // since.
    bool Identified() const;

    // What every operation the operator starts does first: opens the port
    // when it is closed, discards what is pending in the input
    // (DiscardPendingInput), then identifies the reader on the line with CT,
    // IL and IR, also when the port stayed open (the cable may have been
    // moved to another reader since). A failed discard leaves the port
    // closed unless the reader is still identified; a failed handshake
    // closes it.
    void PrepareExchange();

    // Reads and drops whatever the line holds (in reads that end at a
    // pause, as ReceiveFromReader's) until one read of kDiscardChunk
    // characters ends empty; when the line was proven quiet (such an empty
    // read ended the last discard, or ended an answer the reader finished:
    // ReaderFinished), under the same port generation, and the port reports
    // nothing received since, nothing is read. Traces "-Discarded: " and the count in the debug log. Raises
    // Exception(kLineNeverQuiet) when the line is still talking after the discard limit. Returns the count.
    std::size_t DiscardPendingInput();

    // Says the reader has finished its answer, which the last
    // ReceiveFromReader ended with a silent read (a listing after its end
    // byte): if that read asked for kDiscardChunk characters or more, the
    // line counts as quiet from then on, and the next DiscardPendingInput
    // does not wait again unless something is sent or received meanwhile.
    // Only the caller knows: the silence of a reader cut off mid-answer (a
    // listing paused beyond its bound, or stopped) proves nothing, as it
    // may go on at any moment.
    void ReaderFinished();

    // Writes the whole frame, then traces "-write: " and its printable form.
    void SendToReader(const std::string& frame);

    // Writes the frame straight to the port, without a trace line (the
    // memory readout's dump command).
    void WriteToPort(const std::string& frame);

    // One read of up to `count` characters into `dest` under the port's
    // time-out, traced as "-Read: " and their printable form (also when
    // nothing came); returns how many arrived. A read that has received
    // something also ends when the line pauses for ChunkPause; one that
    // receives nothing waits the port's whole time-out (count + 255 ms).
    std::int32_t ReceiveFromReader(std::string& dest, std::int32_t count);

    // Whether the next ReceiveFromReader of `count` characters is served
    // from what the port has already taken in, without waiting on the line.
    bool NextReadIsAtHand(std::int32_t count) const { return m_port.ReadAhead() >= count; }

    // A fixed-count answer gathered whole before anyone judges it: reads
    // until `count` characters have arrived, a read ends empty (the line
    // was silent for a whole read time-out), or the time the answer takes on
    // the line at the port's speed plus the read time-out has passed since
    // the first read began. Traced as one "-Read: " line; returns the count.
    std::int32_t ReceiveAnswer(std::string& dest, std::int32_t count);

    // Up to two characters of reader version, read at each identification.
    std::string ReaderVersion;

    // kChunkPause plus three characters' time at the port's speed.
    std::chrono::milliseconds ChunkPause() const;

    // Tests shorten the discard limit.
    void SetDiscardLimit(std::chrono::milliseconds limit) { m_discardLimit = limit; }

private:
    // Runs a transfer on the port. Any failure forgets the identification;
    // a device that hung up or vanished also closes the port and becomes
    // ELinkLost.
    template <typename Transfer> auto Guarded(Transfer&& transfer) -> decltype(transfer());
    void KeepAlive();
    // Opens the port when closed and runs CT, IL and IR (ConnectReader's
    // check, whatever was identified before).
    void Handshake();

    IReaderPort& m_port;
    std::function<void()> m_keepAlive;
    std::optional<std::uint64_t> m_identifiedAt; // port generation of the last handshake
    // Port generation under which the line was proven quiet (see
    // DiscardPendingInput); nothing once anything was sent or received
    // since, or a transfer failed.
    std::optional<std::uint64_t> m_quietAt;
    // The last ReceiveFromReader asked for kDiscardChunk characters or
    // more and got none (see ReaderFinished).
    bool m_lastReceiveSilent = false;
    std::chrono::milliseconds m_discardLimit = kDiscardLimit;
};

} // namespace brindor
