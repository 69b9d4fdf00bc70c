#include "link/PortErrors.h"

#include "base/Dialogs.h"
#include "base/Platform.h"
#include "base/Win1252.h"

#include <cerrno>

namespace brindor {

namespace {

#ifdef _WIN32
// The port as the operator knows it: its name ("COM3").
std::string Shown(const std::string& portName)
{
    return "\xAB\xA0" + Utf8ToWin1252(portName) + "\xA0\xBB";
}

// The system's codes (GetLastError) of a failed opening.
std::string ExplainOpening(int code, const std::string& portName)
{
    const std::string port = Shown(portName);
    switch (code) {
    case 5:   // ERROR_ACCESS_DENIED: Windows says so of a port in use
    case 32:  // ERROR_SHARING_VIOLATION
    case 170: // ERROR_BUSY
        return "Le port s\xE9rie " + port +
               " est d\xE9j\xE0 utilis\xE9 par un autre programme. Fermez ce programme (ou l'autre fen\xEAtre "
               "de Brindor), puis r\xE9"
               "essayez.";
    case 2:    // ERROR_FILE_NOT_FOUND
    case 3:    // ERROR_PATH_NOT_FOUND
    case 123:  // ERROR_INVALID_NAME
    case 433:  // ERROR_NO_SUCH_DEVICE
    case 1167: // ERROR_DEVICE_NOT_CONNECTED
        return "Le port s\xE9rie " + port +
               " n'existe pas sur cet ordinateur. Branchez l'adaptateur du lecteur, ou choisissez un autre port "
               "dans Configuration.";
    case 1: // ERROR_INVALID_FUNCTION: not a communications device
        return port + " n'est pas un port s\xE9rie. Choisissez un autre port dans Configuration.";
    case 31:   // ERROR_GEN_FAILURE
    case 1117: // ERROR_IO_DEVICE
        return "Le port s\xE9rie " + port +
               " ne r\xE9pond pas (adaptateur d\xE9"
               "branch\xE9 ?). Rebranchez-le, puis r\xE9"
               "essayez.";
    default:
        return {};
    }
}
#else
// The port as the operator knows it: its device file.
std::string Shown(const std::string& portName)
{
    const std::string path = portName.find('/') == std::string::npos ? "/dev/" + portName : portName;
    return "\xAB\xA0" + Utf8ToWin1252(path) + "\xA0\xBB";
}

std::string ExplainOpening(int code, const std::string& portName)
{
    const std::string port = Shown(portName);
    switch (code) {
    case EACCES:
    case EPERM:
        return "Acc\xE8s refus\xE9 au port s\xE9rie " + port +
               " : votre compte n'a pas le droit de l'utiliser. Ajoutez-le au groupe dialout (sudo adduser " +
               Utf8ToWin1252(platform::UserName()) + " dialout), puis fermez votre session et reconnectez-vous.";
    case EBUSY:
        return "Le port s\xE9rie " + port +
               " est d\xE9j\xE0 utilis\xE9 par un autre programme. Fermez ce programme (ou l'autre fen\xEAtre "
               "de Brindor), puis r\xE9"
               "essayez.";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "Le port s\xE9rie " + port +
               " n'existe pas sur cet ordinateur. Branchez l'adaptateur du lecteur, ou choisissez un autre port "
               "dans Configuration.";
    case ENOTTY:
        return port + " n'est pas un port s\xE9rie. Choisissez un autre port dans Configuration.";
    case EIO:
        return "Le port s\xE9rie " + port +
               " ne r\xE9pond pas (adaptateur d\xE9"
               "branch\xE9 ?). Rebranchez-le, puis r\xE9"
               "essayez.";
    default:
        return {};
    }
}
#endif

} // namespace

std::string ExplainComError(const EComPort& error, const std::string& portName)
{
    if (error.ErrorNumber() == comerror::OpenFailed && portName.empty())
        return "Aucun port s\xE9rie n'est choisi. Branchez l'adaptateur du lecteur, puis choisissez son port dans "
               "Configuration.";
    switch (error.ErrorNumber()) {
    case comerror::OpenFailed:
        return ExplainOpening(error.SystemCode(), portName);
    case comerror::WriteFailed:
    case comerror::ReadFailed:
        if (error.DeviceGone())
            return "La liaison avec le port s\xE9rie " + Shown(portName) +
                   " est perdue (adaptateur d\xE9"
                   "branch\xE9 ?). Rebranchez-le, puis recommencez l'op\xE9ration.";
        return {};
    case comerror::PortList:
        return "La liste des ports s\xE9rie de ce syst\xE8me ne peut pas \xEAtre lue.";
    default:
        return {};
    }
}

std::string ComErrorBoxText(const EComPort& error, const std::string& portName)
{
    std::string text = ErrorBoxText(error.Message());
    const std::string explanation = ExplainComError(error, portName);
    if (!explanation.empty())
        text += "\n\n" + explanation;
    return text;
}

} // namespace brindor
