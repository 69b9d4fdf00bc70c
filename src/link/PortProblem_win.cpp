#include "link/PortErrors.h"

#include "base/Win1252.h"

namespace brindor {

// The system's codes (GetLastError) of a failed opening.
PortProblem OpeningProblem(int systemCode)
{
    switch (systemCode) {
    case 5:   // ERROR_ACCESS_DENIED: Windows says so of a port in use
    case 32:  // ERROR_SHARING_VIOLATION
    case 170: // ERROR_BUSY
        return PortProblem::Busy;
    case 2:    // ERROR_FILE_NOT_FOUND
    case 3:    // ERROR_PATH_NOT_FOUND
    case 123:  // ERROR_INVALID_NAME
    case 433:  // ERROR_NO_SUCH_DEVICE
    case 1167: // ERROR_DEVICE_NOT_CONNECTED
        return PortProblem::Missing;
    case 1: // ERROR_INVALID_FUNCTION: not a communications device
        return PortProblem::NotSerial;
    case 31:   // ERROR_GEN_FAILURE
    case 1117: // ERROR_IO_DEVICE
        return PortProblem::Gone;
    default:
        return PortProblem::Other;
    }
}

std::string ShownPortName(const std::string& portName)
{
    return "\xAB\xA0" + Utf8ToWin1252(portName) + "\xA0\xBB";
}

} // namespace brindor
