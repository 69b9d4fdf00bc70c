#pragma once
// What the reader session needs of a serial port. TComPort implements it;
// tests may put a scripted channel in its place.

#include <cstdint>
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
};

} // namespace brindor
