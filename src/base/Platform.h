#pragma once
// The few operating-system services the core needs beyond the standard
// library. One implementation file per system, chosen by the build.

#include <cstdint>
#include <string>

namespace brindor::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Full path of the running program file.
std::string RunningProgramPath();

// True when a regular file (or a device) of that name exists.
bool FileExists(const std::string& path);

// Opens the file for reading, returns its size and closes it. Throws std::system_error when it cannot be opened.
std::int64_t OpenFileSize(const std::string& path);

// Creates `path` and every missing parent folder. Returns false on failure.
bool CreateDirectories(const std::string& path);

// Sends one line to the debugger channel. The channel is open only when the
// operator asks for tracing with the environment variable BRINDOR_TRACE set to
// anything but "" or "0" (read once, at the first call); the line then goes
// to standard error, bytes outside printable ASCII written as \xNN. Otherwise
// the call costs a test and writes nothing anywhere (no system journal).
void DebugOutput(const std::string& text);
// True when BRINDOR_TRACE opened the debugger channel.
bool DebugOutputEnabled();

// The system's message for an error code, in the user's language (French here).
std::string SystemErrorText(int code);

// Sleeps the calling thread.
void SleepMs(int milliseconds);

} // namespace brindor::platform
