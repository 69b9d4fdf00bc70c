/*
 * Maps the errno of a failed open to a PortProblem for the POSIX build. It also shows a bare
 * device name as its path under /dev, between French quotes.
 */
#include "link/PortErrors.h"

#include "base/Win1252.h"

#include <cerrno>

namespace brindor {

PortProblem OpeningProblem(int systemCode)
{
    switch (systemCode) {
    case EACCES:
    case EPERM:
        return PortProblem::Refused;
    case EBUSY:
        return PortProblem::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return PortProblem::Missing;
    case ENOTTY:
        return PortProblem::NotSerial;
    case EIO:
        return PortProblem::Gone;
    default:
        return PortProblem::Other;
    }
}

std::string ShownPortName(const std::string& portName)
{
    // A name with no slash is taken as a device under /dev, so "ttyUSB0" becomes "/dev/ttyUSB0"
    // while "/dev/ttyS1" stays as it is. The path is then converted to Windows-1252 like the rest
    // of the text.
    const std::string path = portName.find('/') == std::string::npos ? "/dev/" + portName : portName;
    return "\xAB\xA0" + Utf8ToWin1252(path) + "\xA0\xBB";
}

} // namespace brindor
