#pragma once
// The few operating-system services the core needs beyond the standard
// library. One implementation file per system, chosen by the build.

#include <cstdint>
#include <cstdio>
#include <optional>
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

// What a path names, symbolic links followed. `Other` is anything that is
// neither a file nor a folder: a named pipe, a device, a socket. Reading or
// writing one of those could wait forever, so the program refuses them where
// it expects its own files.
enum class FileKind { Missing, Regular, Directory, Other };
FileKind KindOf(const std::string& path);

// The error code the file routines below give for a path that names a named
// pipe, a device or a socket instead of a regular file.
int NotRegularFileCode();

// Reads a whole regular file into `bytes`. Returns 0, or the error code:
// ENOENT for a missing file, EISDIR for a folder, NotRegularFileCode() for a
// pipe or device (opened without waiting, and not read), the system's code
// for anything else. `bytes` is left empty on failure.
int ReadRegularFile(const std::string& path, std::string& bytes);

// Opens a regular file for writing, created when missing (mode "wb": emptied
// first; "ab": appended to), without ever waiting on a pipe or device: those
// are refused with NotRegularFileCode(). A file it creates is readable by its
// owner only (the debug log and the raw copy hold badge numbers); an existing
// file keeps its mode. Returns nullptr with `error` set on failure.
std::FILE* OpenRegularFileForWriting(const std::string& path, const char* mode, int& error);

// True when the current user may create and delete files in `directory`
// (the system's own check: root passes unless the file system is read-only).
bool IsWritableDirectory(const std::string& directory);

// True when `directory` grants nothing to its group and to others, as the
// user's private folders are made.
bool IsPrivateDirectory(const std::string& directory);

// Creates `path` and every missing parent folder, each new one readable by
// its owner only. Returns 0 or the error code (ENOTDIR when a part of the
// path is a file).
int CreatePrivateDirectories(const std::string& path);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// The login name of the user running the program ("$USER" when unknown).
std::string UserName();

// The user's base folders (XDG base directories), without a trailing
// separator: $XDG_CONFIG_HOME, else <home>/.config; $XDG_STATE_HOME, else
// <home>/.local/state. A variable that is empty or not an absolute path is
// ignored. The home folder is $HOME, else the user database's entry. Empty
// when no home folder is known.
std::string UserConfigRoot();
std::string UserStateRoot();

// A new file for a replacement: created (never an existing one), for
// writing, readable and writable by its owner only when `ownerOnly`, else
// with the usual default permissions. Returns nullptr with `error` set.
std::FILE* CreateNewFile(const std::string& path, bool ownerOnly, int& error);

// Gives the open file `file` the owner, group and permission bits of the
// existing file `model`. The owner changes only for root; the group is kept
// when the user may set it and silently left otherwise. Returns 0 or the
// error code of a failed permission change.
int CopyOwnershipAndMode(std::FILE* file, const std::string& model);

// Hands the file's written bytes to the disk. Returns 0 or the error code.
int SyncFile(std::FILE* file);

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
