#pragma once
// Ends the event loop cleanly when the system asks the program to stop
// (SIGTERM, SIGINT, SIGHUP on POSIX), so the window's close-down still saves
// the settings and the debug log's last block.

#include <functional>

namespace brindor {

// On each signal, runs `onSignal` in the event loop's thread (the window
// stops what it is doing and closes), or quits the event loop when it is
// empty.
void QuitEventLoopOnTerminationSignals(std::function<void()> onSignal = {});

} // namespace brindor
