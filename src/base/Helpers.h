#pragma once
// Free text and path routines shared by every module. Texts are byte strings
// in Windows-1252: one character is one byte. None of these routines raises.

#include <cstdint>
#include <string>

namespace brindor {

// The last `count` characters of `text`; the whole text when count >= its
// length; the empty string when count <= 0.
std::string RightChars(const std::string& text, std::int32_t count);

// The first `count` characters of `text`; same bounds as RightChars.
std::string LeftChars(const std::string& text, std::int32_t count);

// `count` copies of `ch` (count is 16-bit unsigned, so at most 65535).
std::string RepeatChar(std::uint16_t count, char ch);

// `text` filled on the left with `ch` and cut to exactly `width` characters,
// keeping the rightmost ones: PadLeft("7", 3, '0') == "007",
// PadLeft("abcde", 3, '0') == "cde".
std::string PadLeft(const std::string& text, std::uint16_t width, char ch);

std::int32_t BoolToBit(bool flag);

// A control character (code 0..31) as "#code", or "(#code)" when bracketed;
// every other byte unchanged.
std::string CharToPrintable(char ch, bool bracketed);

// Every control character of `text` spelled out with CharToPrintable:
// bytes 2 'C' 'T' 3 give "#2CT#3".
std::string ToPrintable(const std::string& text);

// Hexadecimal digits of either case accumulate; every other character is
// skipped. 32-bit and wrapping: only the last eight digits count.
std::int32_t HexToInt(const std::string& text);

// Size of the named file in bytes; 0 for the empty name or a file that
// cannot be opened.
std::int64_t FileSizeOf(const std::string& fileName);

// The platform's path separator ('/' here, '\\' on Windows).
char PathSeparator();

// `directory` + separator (unless it already ends with one) + `name`; an empty
// side gives the other unchanged. `name` is appended even if it is absolute.
std::string JoinPath(const std::string& directory, const std::string& name);

// Directory of the running program file, with its trailing separator.
std::string AppDirectory();

// JoinPath(AppDirectory(), name).
std::string AppFilePath(const std::string& name);

// The skin file "VelmoraCSv2.skn" when there is one, else the empty string:
// the user's own, or the one beside the program, or the installed one
// (FindSkinFile of base/Locations.h gives the order).
std::string SkinFilePath();

// Full path of the running program file (the platform layer provides it).
std::string ProgramFilePath();

// Tests may point the program's directory elsewhere; an empty path restores
// the real one. Affects AppDirectory, AppFilePath, SkinFilePath and
// ProgramFilePath.
void SetProgramFilePathForTesting(const std::string& path);

} // namespace brindor
