/*
 * Reads the output speed of an open tty through the kernel's termios2, returning -1 when the ioctl
 * fails.
 */
#include "LineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace brindor::test {

long LineSpeed(int fd)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    return static_cast<long>(t.c_ospeed);
}

} // namespace brindor::test
