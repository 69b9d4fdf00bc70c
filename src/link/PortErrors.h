#pragma once
// The French explanation the window adds under a serial-port error: the
// port's own messages ("Unable to open com port (win error code: 13)") stay
// as they are, and the operator reads below them what happened to which
// port and what to do.

#include "link/ComPort.h"

#include <string>

namespace brindor {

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
