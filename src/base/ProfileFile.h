#pragma once
// Settings-style (INI) files with the observable rules of the Windows
// profile API: see ProfileFile.cpp for the exact reading and writing rules.
// Every call of TProfileFile opens, reads or rewrites and releases the file;
// nothing is cached between calls. TProfileSnapshot reads a file once for
// many look-ups. Texts are Windows-1252 byte strings.
//
// Only regular files are read or written: a named pipe or a device in the
// file's place reads as an unreadable file and is refused for writing, and
// the program never waits on it. A UTF-8 byte-order mark at the start of the
// file (as some editors save one) is skipped when reading and kept when
// writing.

#include "base/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace brindor {

// A write that the system refused: "Impossible d'écrire dans %s" with the
// file's path. `Code` is the system's error code when one is known (0
// otherwise), for the window's explanation.
class EIniFileException : public Exception {
public:
    explicit EIniFileException(const std::string& fileName, int code = 0);
    const std::string& FileName() const noexcept { return m_fileName; }
    int Code() const noexcept { return m_code; }

private:
    std::string m_fileName;
    int m_code;
};

// A settings file read once, then looked up in memory: for a reader of many
// keys (the settings file has eight), the file is read and split once
// instead of once per key. The file is not kept open.
class TProfileSnapshot {
public:
    // Reads the file; never throws.
    explicit TProfileSnapshot(std::string fileName);

    const std::string& FileName() const { return m_fileName; }
    // 0 when the file was read, ENOENT when there is none, else the reason
    // it could not be read (platform::ReadRegularFile's codes). A file that
    // could not be read gives every key's fallback.
    int ReadError() const { return m_error; }

    // As the TProfileFile readers of the same names.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t fallback) const;
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

    // The key's value as ReadString gives it, or nothing when the key is
    // absent (or the file unreadable).
    std::optional<std::string> Find(const std::string& section, const std::string& key) const;

private:
    struct SectionRange {
        std::size_t body; // first byte after the header line
        std::size_t end;  // first byte of the next header line, or the size
    };
    std::optional<SectionRange> Section(const std::string& section) const;

    std::string m_fileName;
    std::string m_bytes;
    int m_error = 0;
    // The last section looked up, so that the keys of one section do not
    // each search the whole file for it again.
    mutable std::string m_cachedName;
    mutable std::optional<SectionRange> m_cachedRange;
    mutable bool m_cached = false;
};

class TProfileFile {
public:
    explicit TProfileFile(std::string fileName);

    const std::string& FileName() const { return m_fileName; }

    // The value of `key` in `section` (both matched without regard to ASCII
    // case; the first of duplicates wins), at most 2047 characters, one pair
    // of enclosing quotes removed; `fallback` when the file, section or key
    // is missing. Never creates the file.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;

    // ReadString converted as the settings file does: decimal, "$"
    // hexadecimal, or "0x"/"0X" when the text is longer than two
    // characters; `fallback` for anything else.
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t fallback) const;

    // ReadInteger with the fallback 1 or 0; true for any value but 0.
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

    // Replaces the key's value in place, or adds the key after the last line
    // of its section, or appends the section; creates a missing file (not a
    // missing folder). Leading blanks of the value are dropped, and so is
    // anything from a line break on. Writing the value already stored leaves
    // the file untouched, but a file that may not be written is refused all
    // the same. Throws EIniFileException when the system refuses,
    // leaving the file as it was. A file or folder without any write bit
    // counts as refused even for a user the system lets through (root).
    // One write reads and rewrites the file once: its cost grows with the
    // file's size, not with the number of its sections or keys.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    // Removes the section header and all its lines, for every section of
    // that name, in one pass over the file. A missing file or section is
    // left alone. Throws EIniFileException when the system refuses.
    void EraseSection(const std::string& section);

private:
    std::string m_fileName;
};

// A settings-style text held in memory, read and changed with the rules of
// TProfileFile, so that a text that must not lie on disk in plain form (the
// site codes) can be edited all the same.
class TProfileText {
public:
    explicit TProfileText(std::string bytes = {});

    // The text as it stands.
    const std::string& Bytes() const { return m_bytes; }

    // As TProfileFile's, on the text.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
    void EraseSection(const std::string& section);

    // True when a section of that name exists (even an empty one).
    bool HasSection(const std::string& section) const;
    // Adds an empty section of that name at the end when there is none.
    void AddSection(const std::string& section);

    // True when the text looks like a settings file: no control character
    // but tab, CR and LF, every line blank, a section header, a key=value
    // entry or a remark starting with ";" or "#", and the last line ended by
    // a line break (the profile writer ends every line). A damaged file, a
    // cut one, or one deciphered under the wrong key almost never passes.
    bool WellFormed() const;

private:
    std::string m_bytes;
};

} // namespace brindor
