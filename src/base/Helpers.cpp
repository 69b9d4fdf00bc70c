/*
 * Byte-oriented text helpers (cutting, padding, printable spelling, hexadecimal reading) and path
 * helpers that work out the program's folder from the running program's path. A test can replace
 * that path through a process-wide override, which changes every folder derived from it.
 */
#include "base/Helpers.h"

#include "base/Locations.h"
#include "base/Platform.h"

#include <cstdio>
#include <fstream>

namespace brindor {

namespace {
// A function-local static, created on first use and kept for the whole process; empty means no
// override.
std::string& programPathOverride()
{
    static std::string path;
    return path;
}
} // namespace

std::string RightChars(const std::string& text, std::int32_t count)
{
    if (count <= 0)
        return {};
    if (static_cast<std::size_t>(count) >= text.size())
        return text;
    // RightChars("abcde", 2): size 5, substr(3) gives "de".
    return text.substr(text.size() - static_cast<std::size_t>(count));
}

std::string LeftChars(const std::string& text, std::int32_t count)
{
    if (count <= 0)
        return {};
    // substr clamps a count past the end, so LeftChars("ab", 5) gives "ab".
    return text.substr(0, static_cast<std::size_t>(count));
}

std::string RepeatChar(std::uint16_t count, char ch)
{
    return std::string(count, ch);
}

std::string PadLeft(const std::string& text, std::uint16_t width, char ch)
{
    // Built from the two smaller routines on purpose: a long text loses its
    // leftmost characters, and callers rely on the exact width.
    return RightChars(RepeatChar(width, ch) + text, width);
}

std::int32_t BoolToBit(bool flag)
{
    return flag ? 1 : 0;
}

std::string CharToPrintable(char ch, bool bracketed)
{
    const auto code = static_cast<unsigned char>(ch);
    if (code >= 32)
        return std::string(1, ch);
    // Decimal code: byte 9 gives "#9", or "(#9)" when bracketed.
    const std::string digits = std::to_string(code);
    return bracketed ? "(#" + digits + ")" : "#" + digits;
}

std::string ToPrintable(const std::string& text)
{
    // Every chunk of a readout passes here on its way to the debug log.
    std::string result;
    result.reserve(text.size() + 8);
    for (const char ch : text) {
        const auto code = static_cast<unsigned char>(ch);
        if (code >= 32) {
            result += ch;
            continue;
        }
        // The same spelling as unbracketed CharToPrintable, built in place; codes 0..31 need at
        // most two digits, so byte 27 gives "#27".
        result += '#';
        if (code >= 10)
            result += static_cast<char>('0' + code / 10);
        result += static_cast<char>('0' + code % 10);
    }
    return result;
}

std::int32_t HexToInt(const std::string& text)
{
    std::uint32_t value = 0;
    for (char ch : text) {
        unsigned digit;
        if (ch >= '0' && ch <= '9')
            digit = static_cast<unsigned>(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            digit = static_cast<unsigned>(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f')
            digit = static_cast<unsigned>(ch - 'a' + 10);
        else
            continue;
        // Unsigned arithmetic wraps modulo 2^32, shifting older digits out; the cast then makes
        // "FFFFFFFF" read as -1.
        value = value * 16u + digit;
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t FileSizeOf(const std::string& fileName)
{
    if (fileName.empty())
        return 0;
    // OpenFileSize throws std::system_error when the file cannot be opened; this and any other
    // exception become 0.
    try {
        return platform::OpenFileSize(fileName);
    } catch (...) {
        return 0;
    }
}

char PathSeparator()
{
    return platform::kPathSeparator;
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    if (name.empty())
        return directory;
    // No doubled separator: "dir/" with "a" gives "dir/a".
    if (directory.back() == PathSeparator())
        return directory + name;
    return directory + PathSeparator() + name;
}

std::string ProgramFilePath()
{
    if (!programPathOverride().empty())
        return programPathOverride();
    return platform::RunningProgramPath();
}

void SetProgramFilePathForTesting(const std::string& path)
{
    programPathOverride() = path;
}

std::string AppDirectory()
{
    const std::string program = ProgramFilePath();
    // The separator is kept: "/opt/bin/brindor" gives "/opt/bin/". A path without one, or an empty
    // path when the program's path is unknown, gives the empty string.
    const auto cut = program.find_last_of(PathSeparator());
    if (cut == std::string::npos)
        return {};
    return program.substr(0, cut + 1);
}

std::string AppFilePath(const std::string& name)
{
    return JoinPath(AppDirectory(), name);
}

std::string SkinFilePath()
{
    return FindSkinFile();
}

} // namespace brindor
