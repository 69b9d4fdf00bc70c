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

// Sends one line to the system's debugger/diagnostic channel; costs next to
// nothing when nobody listens.
void DebugOutput(const std::string& text);

// The system's message for an error code, in the user's language (French here).
std::string SystemErrorText(int code);

// Sleeps the calling thread.
void SleepMs(int milliseconds);

} // namespace brindor::platform
