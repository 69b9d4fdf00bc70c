// Ctrl-C in a Windows console: the console calls the handler on a thread of
// its own, which only sets the flag (the running operation stops at its next
// read or pause). A second Ctrl-C, or Ctrl-Break after Ctrl-C, ends the
// program at once, as the system would without a handler. Closing the
// console window, logging off or shutting down ask the same, and the system
// ends the program a few seconds later whatever happens: the handler waits
// that long for the operation to close the port.

#include "cli/Cli.h"

#include <windows.h>

#include <atomic>

namespace brindor::cli {

namespace {

std::atomic<bool> g_asked{false};

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (g_asked.exchange(true))
            return FALSE; // the second time: the system's own handling
        RequestInterrupt();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        RequestInterrupt();
        ::Sleep(2000);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void InstallInterruptHandler()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

} // namespace brindor::cli
