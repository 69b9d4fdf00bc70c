#pragma once
// The POSIX back end's translation of line settings into termios, kept apart
// so that it can be checked without a device (a pseudo-terminal keeps
// neither the data bits nor the parity it is given).

#include "link/ComDevice.h"

#include <termios.h>

namespace brindor::posix {

// Puts `t` in raw mode and fills in everything of `line` but the speed.
// Returns 0, or EINVAL for what termios cannot express (one and a half stop
// bits with other than 5 data bits, mark or space parity without CMSPAR).
int FillTermios(termios& t, const ComLineSettings& line);

} // namespace brindor::posix
