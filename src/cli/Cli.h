#pragma once
// brindor-cli: the reader operations from a shell, on the same core, the
// same settings file (secours.ini beside the program) and the same archive
// as the window. Data goes to standard output, messages and progress to
// standard error (progress only when it is a terminal); texts are converted
// from Windows-1252 at this edge.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace brindor::cli {

// Exit codes, as --help and the man page list them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;       // any other error (site-code file missing ...)
inline constexpr int kExitUsage = 2;         // unknown command or option, invalid value
inline constexpr int kExitLink = 3;          // no reader answers, or the serial link failed
inline constexpr int kExitIncomplete = 4;    // the listing did not end properly; nothing cleared
inline constexpr int kExitFile = 5;          // export file, raw copy or archive
inline constexpr int kExitEmptyPeriod = 6;   // export --from/--to: no listing on those days, or days reversed
inline constexpr int kExitUnconfirmed = 7;   // the reader did not answer the clearing command
inline constexpr int kExitServer = 8;        // site archive server unreachable, refusing, or push cut short
inline constexpr int kExitInterrupted = 130; // Ctrl-C: nothing cleared, what arrived archived

// Where the command line reads and writes, and what it knows of them.
struct Environment {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    bool inIsTerminal = false;  // questions are asked only on a terminal
    bool errIsTerminal = false; // progress is shown only on a terminal
    // The locale's character set (nl_langinfo(CODESET)); empty: UTF-8.
    std::string localeCharset;
};

// Runs one command line (args[0] is the program's name) and returns its exit
// code. Installs its own dialogs for the time it runs.
int RunCli(const std::vector<std::string>& args, const Environment& environment);

// Ctrl-C: the signal handler only sets this flag; the running operation stops
// at its next read or pause, the port is closed and nothing is cleared.
void RequestInterrupt() noexcept;
bool InterruptRequested() noexcept;
void ResetInterrupt() noexcept;

// Installs RequestInterrupt for SIGINT (a second Ctrl-C ends the program at
// once) and SIGTERM.
void InstallInterruptHandler();

} // namespace brindor::cli
