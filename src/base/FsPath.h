#pragma once
// Paths as the program holds them (UTF-8 byte strings) and as the standard
// library's file system and C streams take them. On POSIX the bytes go as
// they are. On Windows the narrow calls would read them in another code page
// (std::filesystem::path even widens a std::string byte by byte while
// path::string() gives UTF-8), so a folder named with an accent would not
// be found again: every conversion between the two goes through here.

#include <cstdio>
#include <filesystem>
#include <string>

namespace brindor {

// The path of the UTF-8 text `path`.
std::filesystem::path FsPath(const std::string& path);

// The UTF-8 text of `path`.
std::string FsString(const std::filesystem::path& path);

// As std::fopen, for a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);

// As std::remove, for a UTF-8 path: 0 or the error number.
int RemoveFile(const std::string& path);

} // namespace brindor
