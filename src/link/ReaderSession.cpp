#include "link/ReaderSession.h"

#include "base/Exceptions.h"
#include "base/Helpers.h"
#include "log/Logger.h"

namespace brindor {

const char* const kNoReaderAnswer =
    "Probl\xE8me de communication avec le p\xE9riph\xE9rique, v\xE9rifiez les param\xE8tres de la liaison s\xE9rie";
const char* const kNotAnXK40Reader = "Le p\xE9riph\xE9rique n'est pas un lecteur de secours - Liaison abandonn\xE9"
                                     "e";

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

void TReaderSession::SendToReader(const std::string& frame)
{
    m_port.WriteText(frame);
    LogDebug("-write: " + ToPrintable(frame), false);
}

std::int32_t TReaderSession::ReceiveFromReader(std::string& dest, std::int32_t count)
{
    const std::int32_t received = m_port.ReadText(dest, count);
    LogDebug("-Read: " + ToPrintable(dest), false);
    return received;
}

void TReaderSession::ConnectReader()
{
    if (m_port.Connected())
        return;
    m_port.OpenPort();

    // Whatever stops the handshake, a refusal or a port that fails under it,
    // the port is closed again: it never stays open on a device that was not
    // identified, so the next operation starts over from the opening.
    try {
        std::string answer;
        SendToReader(ReaderFrame("CT"));
        ReceiveFromReader(answer, 1);
        ReceiveFromReader(answer, 1);
        if (answer != "Y")
            throw Exception(kNoReaderAnswer);

        SendToReader(ReaderFrame("IL"));
        ReceiveFromReader(answer, 10);
        if (answer.find("IL03") == std::string::npos)
            throw Exception(kNotAnXK40Reader);

        SendToReader(ReaderFrame("IR"));
        ReceiveFromReader(answer, 4);
        std::string version;
        ReceiveFromReader(version, 2);
        ReaderVersion = version;
        ReceiveFromReader(answer, 1);
    } catch (...) {
        m_port.ClosePort();
        throw;
    }
}

} // namespace brindor
