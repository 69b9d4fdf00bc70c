#include "cli/Cli.h"

#include <csignal>

namespace brindor::cli {

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = [](int) { RequestInterrupt(); };
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the program at once. Without SA_RESTART, a
    // question waiting for its answer gives up.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace brindor::cli
