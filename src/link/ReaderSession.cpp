#include "link/ReaderSession.h"

#include "base/Exceptions.h"
#include "base/Helpers.h"
#include "log/Logger.h"

#include <cmath>

namespace brindor {

using SteadyClock = std::chrono::steady_clock;

const char* const kNoReaderAnswer =
    "Probl\xE8me de communication avec le p\xE9riph\xE9rique, v\xE9rifiez les param\xE8tres de la liaison s\xE9rie";
const char* const kNotAnXK40Reader = "Le p\xE9riph\xE9rique n'est pas un lecteur de secours - Liaison abandonn\xE9"
                                     "e";
const char* const kLineNeverQuiet = "Le lecteur envoie encore des donn\xE9"
                                    "es (la fin d'une liste pr\xE9"
                                    "c\xE9"
                                    "dente ?) : attendez qu'il ait fini, puis relancez la commande";

std::string LinkLostMessage(const std::string& portName)
{
    return "Liaison perdue avec le lecteur sur le port " + portName +
           " : le c\xE2"
           "ble ou l'adaptateur s\xE9rie semble d\xE9"
           "branch\xE9. V\xE9rifiez le c\xE2"
           "ble, puis relancez la commande";
}

ELinkLost::ELinkLost(const std::string& portName, const EComPort& cause)
    : EComPort(cause.ErrorNumber(), cause.SystemCode(), LinkLostMessage(portName))
{
}

std::string ReaderFrame(const std::string& command, const std::string& payload)
{
    return std::string(1, STX) + command + payload + ETX;
}

bool IsNewerReader(const std::string& version)
{
    // std::string compares bytes as char, which may be signed; compare as
    // unsigned bytes so a version byte above 127 still orders after "32".
    const std::string reference = "32";
    const std::size_t common = std::min(version.size(), reference.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto a = static_cast<unsigned char>(version[i]);
        const auto b = static_cast<unsigned char>(reference[i]);
        if (a != b)
            return a > b;
    }
    return version.size() > reference.size();
}

namespace {

// One trace line of the exchange; the printable form is built only when a
// debug log is there to take it (a listing traces every chunk).
void Trace(const char* what, const std::string& bytes)
{
    if (AppLogger)
        LogDebug(what + ToPrintable(bytes), false);
}

} // namespace

template <typename Transfer> auto TReaderSession::Guarded(Transfer&& transfer) -> decltype(transfer())
{
    try {
        return transfer();
    } catch (const EComPort& error) {
        m_identifiedAt.reset();
        m_quietAt.reset();
        if (!error.DeviceGone())
            throw;
        // Every later transfer would fail the same way: close now, so the
        // next operation opens the device again and identifies what is there.
        m_port.ClosePort();
        throw ELinkLost(m_port.Name(), error);
    } catch (...) {
        m_identifiedAt.reset();
        m_quietAt.reset();
        throw;
    }
}

void TReaderSession::KeepAlive()
{
    if (m_keepAlive)
        m_keepAlive();
}

void TReaderSession::SendToReader(const std::string& frame)
{
    m_quietAt.reset(); // an answer may follow
    Guarded([&] { return m_port.WriteText(frame); });
    Trace("-write: ", frame);
}

void TReaderSession::WriteToPort(const std::string& frame)
{
    m_quietAt.reset();
    Guarded([&] { return m_port.WriteText(frame); });
}

std::int32_t TReaderSession::ReceiveFromReader(std::string& dest, std::int32_t count)
{
    m_quietAt.reset();
    m_lastReceiveSilent = false;
    const std::int32_t received = Guarded([&] { return m_port.ReadUntilPause(dest, count, ChunkPause()); });
    m_lastReceiveSilent = received == 0 && count >= kDiscardChunk;
    Trace("-Read: ", dest);
    KeepAlive();
    return received;
}

std::int32_t TReaderSession::ReceiveAnswer(std::string& dest, std::int32_t count)
{
    dest.clear();
    // The port's own time-out (count + 255 ms) plus the time the characters
    // take on the wire: at 300 baud ten characters take a third of a second.
    const double onTheWire = std::max(count, 0) * m_port.CharacterMilliseconds();
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(count, 0) + 255) +
                          std::chrono::microseconds(static_cast<long long>(std::ceil(onTheWire * 1000.0)));
    std::string part;
    while (static_cast<std::int32_t>(dest.size()) < count) {
        Guarded([&] { return m_port.ReadText(part, count - static_cast<std::int32_t>(dest.size())); });
        KeepAlive();
        if (part.empty())
            break;
        m_quietAt.reset();
        dest += part;
        if (SteadyClock::now() >= deadline)
            break;
    }
    Trace("-Read: ", dest);
    return static_cast<std::int32_t>(dest.size());
}

void TReaderSession::ReaderFinished()
{
    if (m_lastReceiveSilent)
        m_quietAt = m_port.Generation();
}

std::chrono::milliseconds TReaderSession::ChunkPause() const
{
    const double characters = 3 * std::max(m_port.CharacterMilliseconds(), 0.0);
    return kChunkPause + std::chrono::milliseconds(static_cast<long long>(std::ceil(std::min(characters, 1000.0))));
}

bool TReaderSession::Identified() const
{
    return m_port.Connected() && m_identifiedAt == m_port.Generation();
}

void TReaderSession::ConnectReader()
{
    if (Identified())
        return;
    Handshake();
}

void TReaderSession::Handshake()
{
    m_port.OpenPort();

    // Whatever stops the handshake, a refusal or a port that fails under it,
    // the port is closed again: it never stays open on a device that was not
    // identified, so the next operation starts over from the opening.
    try {
        std::string answer;
        SendToReader(ReaderFrame("CT"));
        ReceiveAnswer(answer, 1);
        ReceiveAnswer(answer, 1);
        if (answer != "Y")
            throw ENoReaderAnswer();

        SendToReader(ReaderFrame("IL"));
        ReceiveAnswer(answer, 10);
        if (answer.find("IL03") == std::string::npos)
            throw ENotAnXK40Reader();

        SendToReader(ReaderFrame("IR"));
        ReceiveAnswer(answer, 4);
        std::string version;
        ReceiveAnswer(version, 2);
        ReaderVersion = version;
        ReceiveAnswer(answer, 1);
    } catch (...) {
        m_identifiedAt.reset();
        m_port.ClosePort();
        throw;
    }
    m_identifiedAt = m_port.Generation();
}

void TReaderSession::PrepareExchange()
{
    try {
        m_port.OpenPort();
        DiscardPendingInput();
    } catch (...) {
        if (!Identified())
            m_port.ClosePort();
        throw;
    }
    // Asked again whether the port stayed open or not: another reader may
    // have been put on the cable since the last operation, and its badges
    // would be read, and its memory cleared, under the other one's version.
    Handshake();
}

std::size_t TReaderSession::DiscardPendingInput()
{
    // The rest of an answer that an earlier operation did not read (a dump
    // stopped early goes on arriving) would otherwise be taken for the
    // answer to the next frame.
    // The line was proven quiet by the last read (a whole read time-out of
    // silence at the end of the previous operation) and nothing has come
    // since: it has been silent from then until now, no need to wait again.
    if (m_quietAt && *m_quietAt == m_port.Generation() && m_port.InputWaiting() == 0) {
        Trace("-Discarded: 0, quiet since the last read", {});
        return 0;
    }
    const auto start = SteadyClock::now();
    std::size_t discarded = 0;
    std::string chunk;
    m_quietAt.reset();
    for (;;) {
        Guarded([&] { return m_port.ReadUntilPause(chunk, kDiscardChunk, ChunkPause()); });
        KeepAlive();
        if (chunk.empty())
            break;
        discarded += chunk.size();
        if (SteadyClock::now() - start > m_discardLimit) {
            LogDebug("-Discarded: " + std::to_string(discarded) + ", the line does not fall quiet", false);
            throw ELineNeverQuiet();
        }
    }
    // A whole read time-out of silence: quiet until something is sent or
    // received.
    m_quietAt = m_port.Generation();
    LogDebug("-Discarded: " + std::to_string(discarded), false);
    return discarded;
}

} // namespace brindor
