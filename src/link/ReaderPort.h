#pragma once
// What the reader session needs of a serial port. TComPort implements it;
// tests may put a scripted channel in its place.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace brindor {

class IReaderPort {
public:
    virtual ~IReaderPort() = default;

    virtual bool Connected() const = 0;
    // Opens the device with the port's settings; nothing when already open.
    virtual void OpenPort() = 0;
    // Closes the device, discarding queued input and output; nothing when
    // already closed.
    virtual void ClosePort() = 0;
    // Sends every byte of `text`; returns the number written.
    virtual std::int32_t WriteText(const std::string& text) = 0;
    // Reads up to `count` bytes: bytes already waiting are returned at once;
    // otherwise the read ends when `count` bytes have arrived or
    // count + 255 ms after it started. `dest` holds exactly the bytes read.
    virtual std::int32_t ReadText(std::string& dest, std::int32_t count) = 0;
    // As ReadText, except that a read which has received at least one byte
    // also ends once the line has stayed silent for `pause` after the last
    // byte: the rest of a longer answer is then left to the next read, and
    // a read that receives nothing still waits its whole time-out. A channel
    // that cannot time pauses reads as ReadText.
    virtual std::int32_t ReadUntilPause(std::string& dest, std::int32_t count, std::chrono::milliseconds /*pause*/)
    {
        return ReadText(dest, count);
    }

    // Bytes received and not read yet, without waiting; nothing when the
    // channel cannot tell.
    virtual std::optional<std::int32_t> InputWaiting() { return std::nullopt; }
    // Bytes already taken in by the port that the next read returns at
    // once, with no wait and no system call; 0 when none or the channel
    // cannot tell.
    virtual std::int32_t ReadAhead() const { return 0; }

    // The name the port opens, for messages ("ttyUSB0"); empty when the
    // channel has none.
    virtual std::string Name() const { return {}; }
    // A number that changes whenever the port opens or closes, its name
    // changes or one of its line settings does: a reader identified under
    // another number may no longer be the one on the line, or no longer be
    // understood. A channel whose settings never change keeps 0.
    virtual std::uint64_t Generation() const { return 0; }
    // How long one character takes on the line, in milliseconds (start bit,
    // data bits, parity and stop bits at the line's speed); 0 when the
    // channel does not pace its bytes.
    virtual double CharacterMilliseconds() const { return 0.0; }
};

} // namespace brindor
