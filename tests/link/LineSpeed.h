#pragma once
// The speed a tty runs at, in bit/s, standard or not, as the kernel holds it.
// Kept in its own file: the kernel's termios2 cannot be declared beside
// <termios.h>.

namespace brindor::test {

// The output speed of the tty open as `fd`, or -1 when it cannot be read.
long LineSpeed(int fd);

} // namespace brindor::test
