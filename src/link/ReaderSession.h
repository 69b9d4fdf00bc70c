#pragma once
// The framed exchange with the XK40 emergency reader: a frame is STX, the
// command letters, an optional payload and ETX, with no length, address or
// checksum. Replies are not framed: each caller reads a fixed number of
// characters and looks at them itself.

#include "link/ReaderPort.h"

#include <cstdint>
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

// The session's two errors, raised as plain Exceptions with these texts.
extern const char* const kNoReaderAnswer;  // silent line, wrong speed, wrong device
extern const char* const kNotAnXK40Reader; // no "IL03" in the identification

class TReaderSession {
public:
    // `port` is not owned and must outlive the session.
    explicit TReaderSession(IReaderPort& port) : m_port(port) {}

    IReaderPort& Port() { return m_port; }

    // Opens the port when it is closed and checks with CT, IL and IR that an
    // emergency reader answers, reading its version into ReaderVersion. With
    // the port already open it sends nothing. On a failed check, or a port
    // error during the exchange, the port is closed before the error passes
    // on; a failed check leaves ReaderVersion unchanged.
    void ConnectReader();

    // Writes the whole frame, then traces "-write: " and its printable form.
    void SendToReader(const std::string& frame);

    // Reads up to `count` characters into `dest` under the port's time-out,
    // traces "-Read: " and their printable form (also when nothing came),
    // and returns how many arrived.
    std::int32_t ReceiveFromReader(std::string& dest, std::int32_t count);

    // Up to two characters of reader version, read at each identification.
    std::string ReaderVersion;

private:
    IReaderPort& m_port;
};

} // namespace brindor
