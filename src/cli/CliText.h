#pragma once
// The command line's own texts (Windows-1252, French, each saying what to
// do) and the conversion of Windows-1252 texts to the terminal's encoding.

#include "archive/ListingArchive.h"

#include <cstdio>
#include <memory>
#include <string>

namespace brindor::cli {

// The whole --help text: commands, options and exit codes.
std::string HelpText();
std::string SeeHelpMessage();
std::string NoCommandMessage();
std::string LinkHintMessage();
std::string IncompleteListingMessage();
std::string IncompleteNotClearedMessage();
std::string ClearedMessage();
std::string NotClearedMessage();

std::string UnknownCommandMessage(const std::string& command);
std::string UnknownOptionMessage(const std::string& option);
std::string MissingValueMessage(const std::string& option);
std::string NoValueMessage(const std::string& option);
std::string BadArgumentsMessage(const std::string& detail);
std::string ExtraArgumentMessage(const std::string& argument);
std::string BadValueMessage(const std::string& option, const std::string& value);
std::string OptionNotForCommandMessage(const std::string& option, const std::string& command);
std::string FromArchiveAndRangeMessage();
std::string RangeNeedsBothMessage();
std::string ClearNeedsYesMessage();
std::string ReplaceQuestion(const std::string& path);
std::string FileExistsMessage(const std::string& path);
// A passage line of a period export that is not well-formed, left out of the
// file: its listing's id and its text (control characters spelled out).
std::string RejectedLineMessage(std::int64_t listing, const std::string& text);

// One line of `history`, its id first, fields separated by tabs:
// "12\t08/03/2025 14:03:27\tttyUSB0\t33\tcomplète\t25 passage(s)\t3 nouveau(x)\t812 octets\tnon vidé\t
// styl080325.dat (08/03/2025 14:04:10)". An incomplete listing says why when
// the archive knows ("incomplète : la lecture a été annulée"); the export
// files, separated by " ; ", or "aucun export".
std::string HistoryLine(const ListingSummary& listing);
// One passage found by history --badge: listing, date, time, badge, version,
// badge type ("-" when the badge options told none).
std::string BadgeLine(const ArchivedPassage& passage);
std::string CsvNeedsArchiveMessage();

// Windows-1252 texts as the terminal wants them.
class TextOutput {
public:
    enum class Encoding {
        Utf8,   // UTF-8
        Cp1252, // the bytes as they are, those of the export file
        Locale, // another character set of the locale, through iconv
    };
    explicit TextOutput(Encoding encoding);
    // The locale's character set (nl_langinfo(CODESET)): UTF-8 when it is
    // empty or UTF-8, the bytes themselves for Windows-1252, else converted,
    // with characters the set lacks approximated or replaced by "?".
    explicit TextOutput(const std::string& localeCharset);

    Encoding GetEncoding() const { return m_encoding; }
    std::string Convert(const std::string& win1252) const;
    // The converted text and a line feed.
    void Line(std::FILE* file, const std::string& win1252) const;
    // Bytes that are already in the file system's or JSON's encoding.
    void RawLine(std::FILE* file, const std::string& bytes) const;

private:
    Encoding m_encoding;
    std::shared_ptr<void> m_converter; // iconv state for Encoding::Locale
};

} // namespace brindor::cli
