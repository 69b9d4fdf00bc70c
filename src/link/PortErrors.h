#pragma once
// The French explanation the window adds under a serial-port error: the
// port's own messages ("Unable to open com port (win error code: 13)") stay
// as they are, and the operator reads below them what happened to which
// port and what to do.

#include "link/ComPort.h"

#include <string>

namespace brindor {

// What went wrong with the port, as the operator must act on it.
enum class PortProblem : std::uint8_t {
    Other,     // nothing more precise is known
    NotChosen, // no port name at all
    Missing,   // no such device on this computer
    Busy,      // another program holds it
    Refused,   // the user may not open it
    NotSerial, // the name is not a serial device
    Gone,      // the device stopped answering or vanished (adapter pulled out)
    Setting,   // a setting the device or the system refuses
};
PortProblem ProblemOf(const EComPort& error, const std::string& portName);

// What the system's code of a failed opening means (one file per system:
// errno on POSIX, GetLastError on Windows).
PortProblem OpeningProblem(int systemCode);
// The port as the operator knows it, between French quotes: its device file
// on POSIX ("/dev/ttyUSB0"), its name on Windows ("COM3").
std::string ShownPortName(const std::string& portName);

// The explanation for `error` raised on the port named `portName`, in a
// sentence or two (Windows-1252); the empty text when there is nothing more
// to say than the message.
std::string ExplainComError(const EComPort& error, const std::string& portName);

// The error box's whole text: ErrorBoxText(message), then a blank line and
// the explanation when there is one.
std::string ComErrorBoxText(const EComPort& error, const std::string& portName);

// The text the "Params" page shows when no serial device is present.
inline constexpr char kNoSerialPortText[] = "Aucun port s\xE9rie d\xE9tect\xE9 : branchez l'adaptateur du lecteur.";

} // namespace brindor
