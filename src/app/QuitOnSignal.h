#pragma once
// Ends the event loop cleanly when the system asks the program to stop
// (SIGTERM, SIGINT, SIGHUP on POSIX), so the window's close-down still saves
// the settings and the debug log's last block.

namespace brindor {

void QuitEventLoopOnTerminationSignals();

} // namespace brindor
