#include "base/ProfileFile.h"

#include "base/Convert.h"
#include "base/FileReplacement.h"
#include "base/Platform.h"
#include "base/Win1252.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace brindor {

// ---------------------------------------------------------------------------
// The file as lines
//
// The file stays one byte string; lines are ranges of it. A line ends at
// CR LF, LF or a lone CR, and a write puts back every line it does not
// concern byte for byte, with its own line break. No comment syntax: a line
// starting with ";" or "#" is an ordinary line.
// ---------------------------------------------------------------------------
namespace {

constexpr std::size_t kMaxValueLength = 2047;
constexpr std::string_view kDefaultLineBreak = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct LineRange {
    std::size_t begin = 0;
    std::size_t textEnd = 0; // where the line break starts
    std::size_t next = 0;    // first byte after the line break

    bool HasBreak() const { return next != textEnd; }
};

// Walks the lines of `bytes`, after a byte-order mark if there is one.
class LineCursor {
public:
    explicit LineCursor(std::string_view bytes)
        : m_bytes(bytes), m_pos(bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0)
    {
    }
    explicit LineCursor(std::string_view bytes, std::size_t from) : m_bytes(bytes), m_pos(from) {}

    bool Next(LineRange& line)
    {
        if (m_pos >= m_bytes.size())
            return false;
        line.begin = m_pos;
        // The first CR or LF: the LF bounds the search for a CR (two fast
        // scans instead of a byte-by-byte look for either).
        const char* start = m_bytes.data() + m_pos;
        const std::size_t left = m_bytes.size() - m_pos;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', left));
        const std::size_t upToLf = lf ? static_cast<std::size_t>(lf - start) : left;
        const auto* cr = static_cast<const char*>(std::memchr(start, '\r', upToLf));
        if (cr) {
            line.textEnd = m_pos + static_cast<std::size_t>(cr - start);
            line.next = line.textEnd + (cr + 1 == lf ? 2 : 1);
        } else if (lf) {
            line.textEnd = m_pos + upToLf;
            line.next = line.textEnd + 1;
        } else {
            line.textEnd = line.next = m_bytes.size();
        }
        m_pos = line.next;
        return true;
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos;
};

std::string_view TrimView(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    std::size_t last = text.size();
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

bool SameTextView(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

enum class LineKind { Blank, Header, Entry, Other };

struct ParsedLine {
    LineKind kind = LineKind::Blank;
    std::string_view name;  // section name of a header, key of an entry
    std::string_view value; // value of an entry, as written (trimmed)
};

ParsedLine Parse(std::string_view text)
{
    const std::string_view line = TrimView(text);
    if (line.empty())
        return {};
    if (line.front() == '[') {
        const std::size_t close = line.rfind(']');
        if (close != std::string_view::npos)
            return {LineKind::Header, TrimView(line.substr(1, close - 1)), {}};
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return {LineKind::Other, {}, {}};
    return {LineKind::Entry, TrimView(line.substr(0, equals)), TrimView(line.substr(equals + 1))};
}

std::string_view TextOf(std::string_view bytes, const LineRange& line)
{
    return bytes.substr(line.begin, line.textEnd - line.begin);
}

// A section: its header line and everything up to the next header.
struct FoundSection {
    LineRange header;
    std::size_t end = 0;    // first byte of the next header line, or the size
    LineRange lastNonBlank; // the header itself when the section has no other line
};

// The first section named `section` at or after byte `from`.
std::optional<FoundSection> FindSection(std::string_view bytes, std::string_view section, std::size_t from = 0)
{
    LineCursor cursor = from == 0 ? LineCursor(bytes) : LineCursor(bytes, from);
    LineRange line;
    while (cursor.Next(line)) {
        const ParsedLine parsed = Parse(TextOf(bytes, line));
        if (parsed.kind != LineKind::Header || !SameTextView(parsed.name, section))
            continue;
        FoundSection found{line, bytes.size(), line};
        LineRange body;
        while (cursor.Next(body)) {
            const LineKind kind = Parse(TextOf(bytes, body)).kind;
            if (kind == LineKind::Header) {
                found.end = body.begin;
                break;
            }
            if (kind != LineKind::Blank)
                found.lastNonBlank = body;
        }
        return found;
    }
    return std::nullopt;
}

struct FoundKey {
    LineRange line;
    ParsedLine entry;
};

std::optional<FoundKey> FindKey(std::string_view bytes, std::size_t body, std::size_t end, std::string_view key)
{
    LineCursor cursor(bytes.substr(0, end), body);
    LineRange line;
    while (cursor.Next(line)) {
        const ParsedLine parsed = Parse(TextOf(bytes, line));
        if (parsed.kind == LineKind::Entry && SameTextView(parsed.name, key))
            return FoundKey{line, parsed};
    }
    return std::nullopt;
}

std::string UnquotedValue(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, kMaxValueLength));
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

// What the file already uses, so that added lines match it.
std::string_view LineBreakOf(std::string_view bytes)
{
    const std::size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos)
        return kDefaultLineBreak;
    return bytes.compare(at, 2, "\r\n") == 0 ? kDefaultLineBreak : bytes.substr(at, 1);
}

std::int32_t ToInteger(std::string text, std::int32_t fallback)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, 1, '$');
    return StrToIntDef(text, fallback);
}

// ---------------------------------------------------------------------------
// Reading and writing the whole file
// ---------------------------------------------------------------------------

// The file's bytes for a writer: an empty file when there is none; a file
// that is there but cannot be read must not be replaced.
std::string ReadForWriting(const std::string& path)
{
    std::string bytes;
    const int error = platform::ReadRegularFile(path, bytes);
    if (error != 0 && error != ENOENT)
        throw EIniFileException(path, error);
    return bytes;
}

// Replaces the file by the concatenation of `pieces`.
void SaveBytes(const std::string& path, const std::vector<std::string_view>& pieces)
{
    try {
        TFileReplacement replacement(path);
        for (std::string_view piece : pieces)
            replacement.Write(piece.data(), piece.size());
        replacement.Commit();
    } catch (const std::system_error& error) {
        throw EIniFileException(path, error.code().value());
    }
}

// ---------------------------------------------------------------------------
// The rules as transformations of the bytes, shared by the file and the
// in-memory text
// ---------------------------------------------------------------------------

std::optional<std::string> FindValue(std::string_view all, const std::string& section, const std::string& key)
{
    const auto found = FindSection(all, section);
    if (!found)
        return std::nullopt;
    const auto entry = FindKey(all, found->header.next, found->end, key);
    if (!entry)
        return std::nullopt;
    return UnquotedValue(entry->entry.value);
}

// The bytes after writing `written` (already made writable) as the value of
// `key` in `section`: the key's line replaced (the key keeps its spelling and
// its line its break), or the key added after the last line of its section
// that is not blank, or the section appended. Nothing when the key already
// holds that value.
std::optional<std::string> WrittenBytes(std::string_view all, const std::string& section, const std::string& key,
                                        const std::string& written)
{
    const std::string_view lineBreak = LineBreakOf(all);
    const auto found = FindSection(all, section);
    std::string out;
    if (!found) {
        // A new section at the end, after a line break the last line lacks.
        const bool needsBreak = !all.empty() && all != kUtf8Bom && all.back() != '\n' && all.back() != '\r';
        out.reserve(all.size() + section.size() + key.size() + written.size() + 8);
        out.append(all);
        if (needsBreak)
            out.append(lineBreak);
        out.append("[").append(section).append("]").append(lineBreak);
        out.append(key).append("=").append(written).append(lineBreak);
        return out;
    }
    if (const auto entry = FindKey(all, found->header.next, found->end, key)) {
        if (entry->entry.value == written)
            return std::nullopt;
        out.reserve(all.size() + written.size());
        out.append(all.substr(0, entry->line.begin));
        out.append(entry->entry.name).append("=").append(written);
        out.append(all.substr(entry->line.textEnd));
        return out;
    }
    const LineRange& last = found->lastNonBlank;
    out.reserve(all.size() + key.size() + written.size() + 4);
    out.append(all.substr(0, last.textEnd));
    out.append(last.HasBreak() ? all.substr(last.textEnd, last.next - last.textEnd) : lineBreak);
    out.append(key).append("=").append(written).append(lineBreak);
    out.append(all.substr(last.next));
    return out;
}

// The bytes without every section of that name, each from its header to the
// next header of any name; one pass. Nothing when there is no such section.
std::optional<std::string> ErasedBytes(std::string_view all, const std::string& section)
{
    std::string out;
    std::size_t keptFrom = 0;
    std::size_t from = 0;
    bool erased = false;
    while (const auto found = FindSection(all, section, from)) {
        out.append(all.substr(keptFrom, found->header.begin - keptFrom));
        keptFrom = from = found->end;
        erased = true;
    }
    if (!erased)
        return std::nullopt;
    out.append(all.substr(keptFrom));
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// EIniFileException
// ---------------------------------------------------------------------------

EIniFileException::EIniFileException(const std::string& fileName, int code)
    : Exception("Impossible d'\xE9"
                "crire dans " +
                Utf8ToWin1252(fileName)),
      m_fileName(fileName), m_code(code)
{
}

// ---------------------------------------------------------------------------
// TProfileSnapshot
// ---------------------------------------------------------------------------

TProfileSnapshot::TProfileSnapshot(std::string fileName) : m_fileName(std::move(fileName))
{
    m_error = platform::ReadRegularFile(m_fileName, m_bytes);
}

std::optional<TProfileSnapshot::SectionRange> TProfileSnapshot::Section(const std::string& section) const
{
    if (m_cached && SameTextView(m_cachedName, section))
        return m_cachedRange;
    m_cachedName = section;
    m_cached = true;
    m_cachedRange.reset();
    if (const auto found = FindSection(m_bytes, section))
        m_cachedRange = SectionRange{found->header.next, found->end};
    return m_cachedRange;
}

std::optional<std::string> TProfileSnapshot::Find(const std::string& section, const std::string& key) const
{
    if (m_error != 0)
        return std::nullopt;
    const auto range = Section(section);
    if (!range)
        return std::nullopt;
    const auto found = FindKey(m_bytes, range->body, range->end, key);
    if (!found)
        return std::nullopt;
    return UnquotedValue(found->entry.value);
}

std::string TProfileSnapshot::ReadString(const std::string& section, const std::string& key,
                                         const std::string& fallback) const
{
    return Find(section, key).value_or(fallback);
}

std::int32_t TProfileSnapshot::ReadInteger(const std::string& section, const std::string& key,
                                           std::int32_t fallback) const
{
    return ToInteger(ReadString(section, key, ""), fallback);
}

bool TProfileSnapshot::ReadBool(const std::string& section, const std::string& key, bool fallback) const
{
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

// ---------------------------------------------------------------------------
// TProfileFile
// ---------------------------------------------------------------------------

TProfileFile::TProfileFile(std::string fileName) : m_fileName(std::move(fileName)) {}

std::string TProfileFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& fallback) const
{
    return TProfileSnapshot(m_fileName).ReadString(section, key, fallback);
}

std::int32_t TProfileFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t fallback) const
{
    return TProfileSnapshot(m_fileName).ReadInteger(section, key, fallback);
}

bool TProfileFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const
{
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TProfileFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string bytes = ReadForWriting(m_fileName);
    const std::optional<std::string> written = WrittenBytes(bytes, section, key, WritableValue(value));
    if (!written) {
        // The system opens the file for writing all the same, so a file
        // that may not be written is refused even when the key holds the
        // value already.
        if (const int refusal = ReplacementRefusal(m_fileName))
            throw EIniFileException(m_fileName, refusal);
        return;
    }
    SaveBytes(m_fileName, {*written});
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
    std::string bytes;
    const int error = platform::ReadRegularFile(m_fileName, bytes);
    if (error == ENOENT)
        return;
    if (error != 0)
        throw EIniFileException(m_fileName, error);
    if (const std::optional<std::string> kept = ErasedBytes(bytes, section))
        SaveBytes(m_fileName, {*kept});
}

// ---------------------------------------------------------------------------
// TProfileText
// ---------------------------------------------------------------------------

TProfileText::TProfileText(std::string bytes) : m_bytes(std::move(bytes)) {}

std::string TProfileText::ReadString(const std::string& section, const std::string& key,
                                     const std::string& fallback) const
{
    return FindValue(m_bytes, section, key).value_or(fallback);
}

void TProfileText::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    if (std::optional<std::string> written = WrittenBytes(m_bytes, section, key, WritableValue(value)))
        m_bytes = std::move(*written);
}

void TProfileText::WriteInteger(const std::string& section, const std::string& key, std::int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TProfileText::EraseSection(const std::string& section)
{
    if (std::optional<std::string> kept = ErasedBytes(m_bytes, section))
        m_bytes = std::move(*kept);
}

bool TProfileText::HasSection(const std::string& section) const
{
    return FindSection(m_bytes, section).has_value();
}

void TProfileText::AddSection(const std::string& section)
{
    if (HasSection(section))
        return;
    const std::string_view all = m_bytes;
    const std::string lineBreak(LineBreakOf(all));
    const bool needsBreak = !all.empty() && all != kUtf8Bom && all.back() != '\n' && all.back() != '\r';
    if (needsBreak)
        m_bytes += lineBreak;
    m_bytes += "[" + section + "]" + lineBreak;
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
    const std::string_view all = m_bytes;
    LineCursor cursor(all);
    LineRange line;
    while (cursor.Next(line)) {
        const std::string_view text = TextOf(all, line);
        if (Parse(text).kind != LineKind::Other)
            continue;
        // A remark someone wrote by hand is no damage.
        const std::string_view trimmed = TrimView(text);
        if (trimmed.front() != ';' && trimmed.front() != '#')
            return false;
    }
    return true;
}

} // namespace brindor
