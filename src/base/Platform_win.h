#pragma once
// Windows only: what the other Windows files of the program share with
// Platform_win.cpp. Paths and texts cross the program as UTF-8 byte strings
// (the programs declare UTF-8 as their code page: packaging/windows/); the
// system's wide-character calls get them converted here.

#ifndef _WIN32
#error "Windows only"
#endif

#include <string>
#include <vector>

namespace brindor::platform::win {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// The C library's error number (errno) for a Windows error code, as the file
// routines of Platform.h report them: ENOENT for a missing file or folder,
// EACCES for a refusal, ENOSPC for a full disk, EBUSY for a file in use ...;
// EIO for anything else.
int ErrnoFromWindowsError(unsigned long code);

// The security identifier of the user running the program (empty when it
// cannot be read).
std::vector<unsigned char> CurrentUserSid();

// Creates the folder `path` (UTF-8) readable and writable by the current
// user only (and the system's own account), its files and subfolders
// inheriting that. Returns the Windows error code of CreateDirectoryW (0 on
// success; ERROR_ALREADY_EXISTS when it is there).
unsigned long CreatePrivateDirectory(const std::string& path);

// Gives the existing file or folder `path` the same private access list.
// Returns 0 or the Windows error code (a file system without access lists,
// FAT on a USB stick, answers ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION).
unsigned long SetPrivateAccess(const std::string& path);

} // namespace brindor::platform::win
