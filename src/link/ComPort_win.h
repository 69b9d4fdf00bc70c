#pragma once
// The Windows back end's translation of the port's settings into the
// system's device-control block and time-out block, kept apart so that it
// can be checked without a device.

#include "link/ComDevice.h"

#include <windows.h>

namespace brindor::win {

// The device-control block for `line`: length, speed, byte size, parity,
// stop bits, XON/XOFF limits and characters, event and error characters, and
// the flag word (binary mode always; the rest from the settings). Every other
// field is zero.
DCB DeviceControlBlock(const ComLineSettings& line);

// The five time-outs as the system takes them: -1 is MAXDWORD ("none").
COMMTIMEOUTS TimeoutBlock(const ComTimeoutValues& timeouts);

} // namespace brindor::win
