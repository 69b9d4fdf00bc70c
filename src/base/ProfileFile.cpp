#include "base/ProfileFile.h"

#include "base/Convert.h"
#include "base/FileReplacement.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace brindor {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The file as lines
// ---------------------------------------------------------------------------
namespace {

constexpr std::size_t kMaxValueLength = 2047;
const char* const kDefaultLineBreak = "\r\n";

// A line and the break that ended it (empty for a last line without one),
// so that lines a write does not concern go back byte for byte.
struct Line {
    std::string text;
    std::string lineBreak;
};

std::vector<Line> SplitLines(const std::string& bytes)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back({bytes.substr(start), ""});
            break;
        }
        const std::size_t breakLength = bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({bytes.substr(start, end - start), bytes.substr(end, breakLength)});
        start = end + breakLength;
    }
    return lines;
}

// What the file already uses, so that added lines match it.
std::string LineBreakOf(const std::vector<Line>& lines)
{
    for (const Line& line : lines)
        if (!line.lineBreak.empty())
            return line.lineBreak;
    return kDefaultLineBreak;
}

enum class LineKind { Blank, Header, Entry, Other };

struct ParsedLine {
    LineKind kind = LineKind::Blank;
    std::string name;  // section name of a header, key of an entry
    std::string value; // value of an entry, as written (trimmed)
};

// No comment syntax: a line starting with ";" or "#" is an ordinary line.
ParsedLine Parse(const std::string& text)
{
    const std::string line = Trim(text);
    if (line.empty())
        return {};
    if (line.front() == '[') {
        const std::size_t close = line.rfind(']');
        if (close != std::string::npos)
            return {LineKind::Header, Trim(line.substr(1, close - 1)), ""};
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return {LineKind::Other, "", ""};
    return {LineKind::Entry, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

bool IsHeader(const Line& line, const std::string& section)
{
    const ParsedLine parsed = Parse(line.text);
    return parsed.kind == LineKind::Header && SameTextAscii(parsed.name, section);
}

// The lines of a section: its header and everything up to the next header.
struct SectionRange {
    std::size_t header;
    std::size_t end;
};

std::size_t SectionEnd(const std::vector<Line>& lines, std::size_t header)
{
    std::size_t end = header + 1;
    while (end < lines.size() && Parse(lines[end].text).kind != LineKind::Header)
        ++end;
    return end;
}

std::optional<SectionRange> FindSection(const std::vector<Line>& lines, const std::string& section)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (IsHeader(lines[i], section))
            return SectionRange{i, SectionEnd(lines, i)};
    return std::nullopt;
}

struct FoundKey {
    std::size_t index;
    ParsedLine entry;
};

std::optional<FoundKey> FindKey(const std::vector<Line>& lines, const SectionRange& range, const std::string& key)
{
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        ParsedLine parsed = Parse(lines[i].text);
        if (parsed.kind == LineKind::Entry && SameTextAscii(parsed.name, key))
            return FoundKey{i, std::move(parsed)};
    }
    return std::nullopt;
}

std::string UnquotedValue(const std::string& value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The value as it may stand on a line: no leading blanks, nothing from a
// line break on (a break would smuggle other lines into the file).
std::string WritableValue(const std::string& value)
{
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return value.substr(first, value.find_first_of("\r\n", first) - first);
}

// ---------------------------------------------------------------------------
// Reading and writing the whole file
// ---------------------------------------------------------------------------

// The file's bytes, or nothing when it cannot be read; `missing` tells a
// file that is not there (an empty file to a writer) from one that is there
// but unreadable (which a writer must not replace).
std::optional<std::string> ReadWholeFile(const std::string& path, bool& missing)
{
    missing = false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        missing = errno == ENOENT;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) != 0)
        bytes.append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return bytes;
}

void SaveLines(const std::string& path, const std::vector<Line>& lines)
{
    try {
        TFileReplacement replacement(path);
        for (const Line& line : lines) {
            replacement.Write(line.text.data(), line.text.size());
            replacement.Write(line.lineBreak.data(), line.lineBreak.size());
        }
        replacement.Commit();
    } catch (const std::system_error&) {
        throw EIniFileException(path);
    }
}

void EndWithLineBreak(std::vector<Line>& lines, std::size_t index, const std::string& lineBreak)
{
    if (lines[index].lineBreak.empty())
        lines[index].lineBreak = lineBreak;
}

// The lines after writing `written` as the value of `key` in `section`: the
// key's line replaced, or the key added after the last line of its section,
// or the section appended. False when the key already holds that value.
bool WriteIntoLines(std::vector<Line>& lines, const std::string& section, const std::string& key,
                    const std::string& written)
{
    const std::string lineBreak = LineBreakOf(lines);
    if (const auto range = FindSection(lines, section)) {
        if (const auto found = FindKey(lines, *range, key)) {
            if (found->entry.value == written)
                return false;
            lines[found->index].text = found->entry.name + "=" + written;
        } else {
            std::size_t last = range->end - 1;
            while (last > range->header && Parse(lines[last].text).kind == LineKind::Blank)
                --last;
            EndWithLineBreak(lines, last, lineBreak);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last) + 1, Line{key + "=" + written, lineBreak});
        }
    } else {
        if (!lines.empty())
            EndWithLineBreak(lines, lines.size() - 1, lineBreak);
        lines.push_back({"[" + section + "]", lineBreak});
        lines.push_back({key + "=" + written, lineBreak});
    }
    return true;
}

// Removes every section of that name; false when there was none.
bool EraseFromLines(std::vector<Line>& lines, const std::string& section)
{
    bool erased = false;
    for (std::size_t i = 0; i < lines.size();) {
        if (IsHeader(lines[i], section)) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                        lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(lines, i)));
            erased = true;
        } else {
            ++i;
        }
    }
    return erased;
}

std::string ReadFromLines(const std::vector<Line>& lines, const std::string& section, const std::string& key,
                          const std::string& fallback)
{
    const auto range = FindSection(lines, section);
    if (!range)
        return fallback;
    const auto found = FindKey(lines, *range, key);
    if (!found)
        return fallback;
    return UnquotedValue(found->entry.value).substr(0, kMaxValueLength);
}

std::string JoinLines(const std::vector<Line>& lines)
{
    std::string bytes;
    for (const Line& line : lines)
        bytes += line.text + line.lineBreak;
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------
// TProfileFile
// ---------------------------------------------------------------------------

EIniFileException::EIniFileException(const std::string& fileName)
    : Exception("Impossible d'\xE9"
                "crire dans " +
                fileName)
{
}

TProfileFile::TProfileFile(std::string fileName) : m_fileName(std::move(fileName)) {}

std::string TProfileFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& fallback) const
{
    bool missing;
    const auto bytes = ReadWholeFile(m_fileName, missing);
    if (!bytes)
        return fallback;
    return ReadFromLines(SplitLines(*bytes), section, key, fallback);
}

std::int32_t TProfileFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t fallback) const
{
    std::string text = ReadString(section, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, 1, '$');
    return StrToIntDef(text, fallback);
}

bool TProfileFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const
{
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TProfileFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string written = WritableValue(value);
    bool missing;
    const auto bytes = ReadWholeFile(m_fileName, missing);
    if (!bytes && !missing)
        throw EIniFileException(m_fileName);
    std::vector<Line> lines = SplitLines(bytes.value_or(""));
    if (!WriteIntoLines(lines, section, key, written)) {
        // The system opens the file for writing all the same, so a file
        // that may not be written is refused even here.
        if (ReplacementRefusal(m_fileName) != 0)
            throw EIniFileException(m_fileName);
        return;
    }
    SaveLines(m_fileName, lines);
}

void TProfileFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TProfileFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TProfileFile::EraseSection(const std::string& section)
{
    bool missing;
    const auto bytes = ReadWholeFile(m_fileName, missing);
    if (!bytes && !missing)
        throw EIniFileException(m_fileName);
    if (!bytes)
        return;
    std::vector<Line> lines = SplitLines(*bytes);
    if (EraseFromLines(lines, section))
        SaveLines(m_fileName, lines);
}

// ---------------------------------------------------------------------------
// TProfileText
// ---------------------------------------------------------------------------

TProfileText::TProfileText(std::string bytes) : m_bytes(std::move(bytes)) {}

std::string TProfileText::ReadString(const std::string& section, const std::string& key,
                                     const std::string& fallback) const
{
    return ReadFromLines(SplitLines(m_bytes), section, key, fallback);
}

void TProfileText::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    std::vector<Line> lines = SplitLines(m_bytes);
    if (WriteIntoLines(lines, section, key, WritableValue(value)))
        m_bytes = JoinLines(lines);
}

void TProfileText::WriteInteger(const std::string& section, const std::string& key, std::int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TProfileText::EraseSection(const std::string& section)
{
    std::vector<Line> lines = SplitLines(m_bytes);
    if (EraseFromLines(lines, section))
        m_bytes = JoinLines(lines);
}

bool TProfileText::HasSection(const std::string& section) const
{
    return FindSection(SplitLines(m_bytes), section).has_value();
}

void TProfileText::AddSection(const std::string& section)
{
    std::vector<Line> lines = SplitLines(m_bytes);
    if (FindSection(lines, section))
        return;
    const std::string lineBreak = LineBreakOf(lines);
    if (!lines.empty())
        EndWithLineBreak(lines, lines.size() - 1, lineBreak);
    lines.push_back({"[" + section + "]", lineBreak});
    m_bytes = JoinLines(lines);
}

bool TProfileText::WellFormed() const
{
    for (const char c : m_bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
        if (byte == 0x7F)
            return false;
    }
    if (!m_bytes.empty() && m_bytes.back() != '\n' && m_bytes.back() != '\r')
        return false;
    for (const Line& line : SplitLines(m_bytes)) {
        if (Parse(line.text).kind != LineKind::Other)
            continue;
        // A remark someone wrote by hand is no damage.
        const std::string text = Trim(line.text);
        if (text.front() != ';' && text.front() != '#')
            return false;
    }
    return true;
}

} // namespace brindor
