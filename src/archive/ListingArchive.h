#pragma once
// The archive of every memory listing read from a reader: an SQLite database
// that keeps, for each readout, when it was made, on which port, the
// reader's version, whether the listing was complete and why not, the raw
// bytes received, every line shown (the passage lines marked, exactly as the
// export file writes them, with the badge type the badge options gave each)
// and the export files written from it. It is the safety net for a reader
// whose memory has been cleared: any listing can be written out again.
//
// Durability: each listing is stored in one transaction with the rollback
// journal and synchronous=FULL, so once StoreListing has returned an id the
// listing survives a crash or a power cut, and a writer killed mid-way
// leaves the archive as it was before that listing. The file is private to
// its user (mode 0600).
//
// Duplicates: a reader's memory grows by appending until it is cleared, so
// successive listings of one reader start with the passages of the earlier
// ones. A later listing repeats an earlier one only there: where the earlier
// listing's passages are, in order, the start of the later one, the reader is
// the same (port and version) and no clearing of it was recorded between the
// two. An incomplete listing (cut short) holds the start of what the reader
// held, so it also repeats an earlier listing that it is the start of. Among
// the earlier listings of the reader since its last clearing, the one sharing
// the longest start is taken (the latest of equals). Every other match, even
// of the same text, is a different passage and is kept: two readers of one
// version read in turn on one adapter, each holding the same passage, give it
// twice. The rule cannot tell two readers apart whose memories start alike;
// it then counts the shared start once.
//
// Period exports give each passage once and keep only well-formed passage
// lines; the others are handed back with the listing they came from.
//
// Texts from the reader (lines, version) are Windows-1252 byte strings and
// are stored as bytes, so what is read back is byte for byte what was stored.

#include "base/Clock.h"
#include "base/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace brindor {

inline constexpr char kArchiveFileName[] = "archive.sqlite";

// Where the archive lives: beside the debug log, in the user's state folder
// ($XDG_STATE_HOME/brindor/, or beside the program in portable mode).
std::string ArchivePath();

// One listing as a readout gave it.
struct ListingRecord {
    LocalTime readAt;                      // local time of the readout
    std::string port;                      // the port's name as the user gave it
    std::string version;                   // the reader's version (up to two characters)
    bool complete = false;                 // the listing ended properly
    std::string incompleteReason;          // why it is not complete, for the operator (Windows-1252)
    std::string raw;                       // every byte received after the dump command
    std::vector<std::string> lines;        // every line shown, in order
    std::vector<std::size_t> passageLines; // indices in `lines` of the passage lines, ascending
    std::size_t exportedLines = 0;         // the export file holds lines[0 .. exportedLines)
    // The badge type of each passage line (codes of badge/BadgeTypes.h, in
    // the order of passageLines), as the badge options of the readout gave
    // it; 0 where they tell none. Empty: none told.
    std::vector<std::uint8_t> badgeTypes;
};

// An export file written from a listing.
struct ExportedFile {
    std::string path; // the file's name as the operator chose it (Windows-1252)
    LocalTime writtenAt;
};

// The same listing borrowed from whoever holds it (a readout's result),
// so that storing it copies nothing: every part must outlive the store.
struct ListingView {
    LocalTime readAt;
    std::string_view port;
    std::string_view version;
    bool complete = false;
    std::string_view raw;
    std::span<const std::string> lines;
    std::span<const std::size_t> passageLines; // ascending, as in ListingRecord
    std::size_t exportedLines = 0;
    std::string_view incompleteReason;        // as in ListingRecord
    std::span<const std::uint8_t> badgeTypes; // as in ListingRecord
};
ListingView ViewOf(const ListingRecord& record);

// Whether the reader was cleared after a listing.
enum class ClearingState : std::uint8_t {
    NotAsked,     // no clearing followed it
    Confirmed,    // CW sent and the reader answered
    NotConfirmed, // CW sent and the reader answered nothing
};

// One archived listing, as the history shows it.
struct ListingSummary {
    std::int64_t id = 0; // grows with each listing stored: the newest has the largest
    LocalTime readAt;
    std::string port;
    std::string version;
    bool complete = false;
    // Why it is not complete; nothing when it is complete or when the
    // archive does not know (listings stored by earlier versions).
    std::optional<std::string> incompleteReason;
    std::int64_t rawBytes = 0;
    std::int32_t passages = 0;
    // Passages not already in an earlier listing of the same reader since
    // its last recorded clearing.
    std::int32_t newPassages = 0;
    ClearingState clearing = ClearingState::NotAsked;
    // The export files written from it, oldest first.
    std::vector<ExportedFile> exportFiles;
};

// One stored line of a listing, as a copy of the archive elsewhere needs it.
struct ArchivedLine {
    std::string text;
    bool passage = false;
    // For a passage: which occurrence of its text in its listing it is (from
    // 1), and the id of the first listing of the same reader that showed it
    // (the listing itself when the passage is new). Zero for other lines.
    std::int64_t occurrence = 0;
    std::int64_t firstListing = 0;
};

// One archived listing whole: its summary, raw bytes and every line.
struct ArchivedListing {
    ListingSummary summary;
    std::string raw;
    std::int64_t exportedLines = 0;
    std::vector<ArchivedLine> lines;
};

// A clearing of a reader, as RecordClearing noted it.
struct ArchivedClearing {
    std::int64_t id = 0;
    LocalTime clearedAt;
    std::string port;
    std::string version;
    std::int64_t afterListing = 0; // the newest listing stored when it was noted
};

// An archive that cannot be read; the message says what to do.
class EArchiveError : public Exception {
public:
    using Exception::Exception;
};

// A period that cannot be exported: reversed or empty (below). The archive
// itself is sound; nothing is to be written.
class EArchivePeriodError : public Exception {
public:
    using Exception::Exception;
};
// The first day asked for comes after the last one.
class EArchiveReversedPeriod : public EArchivePeriodError {
public:
    using EArchivePeriodError::EArchivePeriodError;
};
// No listing was read on the days asked for.
class EArchiveEmptyPeriod : public EArchivePeriodError {
public:
    using EArchivePeriodError::EArchivePeriodError;
};

// Whether `line` is a well-formed passage line, "hh:mm-dd/MM-badge": hour 00
// to 23, minute 00 to 59, day 01 to 31, month 01 to 12, each on two digits,
// and a badge text of one or more letters (A-Z, a-z) and digits. A noisy or
// cut listing gives lines that are not.
bool IsWellFormedPassageLine(const std::string& line);

// A passage line of a period that is not well-formed, and the listing (id)
// it was read in.
struct RejectedPassageLine {
    std::int64_t listing = 0;
    std::string text;
};

// What a period of the archive gives to export.
struct PeriodPassages {
    std::vector<std::string> passages;         // well-formed, each passage once, in the order read
    std::vector<RejectedPassageLine> rejected; // the other passage lines, each once, in the order read
    std::int32_t listings = 0;                 // listings read in the period
};

// Which listings a query keeps, by their state.
enum class ListingStateFilter : std::uint8_t {
    Any,
    Complete,            // the listing ended properly
    Incomplete,          // cut short
    ClearedConfirmed,    // a clearing followed it and the reader answered
    ClearedNotConfirmed, // a clearing followed it and the reader answered nothing
    NotCleared,          // no clearing followed it
};

// What a query of listings keeps: each part left empty keeps everything.
struct ListingFilter {
    std::optional<LocalTime> from; // first day (date part), included
    std::optional<LocalTime> to;   // last day (date part), included
    std::optional<std::string> version;
    ListingStateFilter state = ListingStateFilter::Any;
};

// The totals of a set of listings.
struct ListingTotals {
    std::int32_t listings = 0;
    std::int32_t complete = 0;
    std::int64_t passages = 0;    // as the listings hold them, repeats included
    std::int64_t newPassages = 0; // each passage once
};
ListingTotals TotalsOf(const std::vector<ListingSummary>& listings);

// One passage as a query of the archive gives it: its line, and the listing
// it came from (the first one of the set asked for that holds it).
struct ArchivedPassage {
    std::int64_t listing = 0;
    LocalTime readAt;    // when that listing was read
    std::string version; // the reader's version
    std::string text;    // the passage line, "hh:mm-dd/MM-badge" when well-formed
    // Its badge type (badge/BadgeTypes.h) as the badge options of its
    // readout told it; 0 where they told none.
    std::uint8_t badgeType = 0;
};

// A passage's parts. A line holds the day and month but not the year: the
// year is the one of the listing's reading, or the year before when the day
// comes after the reading (a passage of December read in January). A line
// that is not well-formed gives empty time and date and its whole text as
// the badge.
struct PassageFields {
    std::string date;      // "yyyy-mm-dd"
    std::string time;      // "hh:mm"
    std::string badge;     // Windows-1252
    std::string badgeType; // the type's name ("CRIC", "PROX"); empty where none was told
};
PassageFields FieldsOf(const ArchivedPassage& passage);

// The passages as CSV for spreadsheets and access-control systems: UTF-8,
// a header line then one passage a line (CRLF), columns listing, version,
// date (yyyy-mm-dd), time (hh:mm), badge and badgeType; a field holding a comma, a
// quote or a line break is quoted, its quotes doubled.
std::string PassagesCsv(const std::vector<ArchivedPassage>& passages);

// Passages counted per hour, or per day when they span more than three
// days, for a chart: one bin per hour (day) from the first passage's to the
// last one's, empty ones included. Lines that are not well-formed are left
// out (their time is unknown).
struct PassageBin {
    std::string start; // "yyyy-mm-dd hh:00" per hour, "yyyy-mm-dd" per day
    std::int32_t passages = 0;
    // Listings read in this bin (a listing's reading closes what it holds).
    std::vector<std::int64_t> listingsRead;
};
struct PassageChart {
    bool perDay = false;
    std::vector<PassageBin> bins;
};
PassageChart PassagesPerHour(const std::vector<ArchivedPassage>& passages);

class TListingArchive {
public:
    // The archive at `path`. Nothing is opened or created until it is used.
    explicit TListingArchive(std::string path);
    ~TListingArchive();
    TListingArchive(const TListingArchive&) = delete;
    TListingArchive& operator=(const TListingArchive&) = delete;

    const std::string& Path() const { return m_path; }

    // Stores `record` durably and returns its id. Creates the folder and the
    // file when they are missing. Never throws: a failure gives nothing and
    // leaves a notice for the operator (TakeNotices). A damaged file (not a
    // database, or corrupt) is set aside as "<path>.damaged-<yyyymmdd-hhnnss>"
    // with its journal, reported, and the listing stored in a new archive.
    // `keepAlive`, when given, is called every few thousand lines stored, so
    // a window stays responsive while a long listing goes in. `keep`, when
    // given, is asked once everything is written, just before the commit: on
    // false the listing is let go of (nothing stored, nothing to report, no
    // id given).
    std::optional<std::int64_t> StoreListing(const ListingView& listing, const std::function<void()>& keepAlive = {},
                                             const std::function<bool()>& keep = {});
    std::optional<std::int64_t> StoreListing(const ListingRecord& record, const std::function<void()>& keepAlive = {},
                                             const std::function<bool()>& keep = {})
    {
        return StoreListing(ViewOf(record), keepAlive, keep);
    }

    // Records that the reader (port, version) has been cleared after every
    // listing stored so far, following listing `listing`: its later listings
    // start afresh. `confirmed`: the reader answered the clearing command (an
    // unanswered one still starts afresh: its passages may be gone). Never
    // throws; false when it could not be recorded (a notice, as StoreListing).
    bool RecordClearing(const std::string& port, const std::string& version, const LocalTime& at,
                        std::optional<std::int64_t> listing = std::nullopt, bool confirmed = true);

    // Records that the export file `path` (its name as the operator chose
    // it, Windows-1252) was written at `at` from the listings `listings`;
    // unknown ids are left out. Call it once the file is written. Never
    // throws; false when it could not be recorded (a notice, as
    // StoreListing).
    bool RecordExport(const std::vector<std::int64_t>& listings, const std::string& path, const LocalTime& at);

    // What the operator should be told about the last stores and clearings
    // (a failure, a damaged archive set aside), in French, oldest first; the
    // list is emptied. The archive shows nothing itself.
    std::vector<std::string> TakeNotices();

    // Reading. A missing archive reads as empty; an archive that cannot be
    // read throws EArchiveError (the file is left where it is).
    std::vector<ListingSummary> Listings();
    std::optional<ListingSummary> Listing(std::int64_t id);
    // Every line of the listing, in order; nothing for an unknown id.
    std::vector<std::string> Lines(std::int64_t id);
    // The lines its export file held (the readout's closing lines left out).
    std::vector<std::string> ExportLines(std::int64_t id);
    std::string RawBytes(std::int64_t id);
    // The passage lines of the listings read on the days `from` to `to`
    // (date parts only, both included), in the order they were read, each
    // passage once however many listings repeat it, well-formed or not.
    std::vector<std::string> PassagesBetween(const LocalTime& from, const LocalTime& to);
    // The same passages split for an export: the well-formed lines, and the
    // others with their listing. Throws EArchiveReversedPeriod when `from`
    // is a later day than `to`, EArchiveEmptyPeriod when no listing was read
    // on those days (a missing archive included), EArchiveError as above.
    PeriodPassages PassagesOfPeriod(const LocalTime& from, const LocalTime& to);

    // Queries for the archive window and the history. Missing archive:
    // nothing; EArchiveError as above.
    // The listings the filter keeps, oldest first.
    std::vector<ListingSummary> FindListings(const ListingFilter& filter);
    // Every reader version of the archive, sorted.
    std::vector<std::string> Versions();
    // The passages of the listings `ids`, each once (as PassagesOfPeriod
    // counts them), in the order read; unknown ids give nothing.
    std::vector<ArchivedPassage> PassagesOfListings(const std::vector<std::int64_t>& ids);
    // The passages of the listings read on the days `from` to `to` (both
    // included), each once, in the order read.
    std::vector<ArchivedPassage> PassagesOfDays(const LocalTime& from, const LocalTime& to);
    // The passages across the whole archive whose badge (the text after
    // "hh:mm-dd/MM-") is `badge` or, with `prefix`, starts with it; each
    // once, in the order read. An empty badge finds nothing. Indexed.
    std::vector<ArchivedPassage> FindBadge(const std::string& badge, bool prefix = false);

    // For copies of the archive elsewhere (a site's shared archive).
    // The listing `id` whole; nothing for an unknown id.
    std::optional<ArchivedListing> ListingContent(std::int64_t id);
    // Every clearing noted, oldest first.
    std::vector<ArchivedClearing> Clearings();
    // The archive's own key, a random UUID given to the file once and kept
    // with it: with a listing's id it names that listing wherever it is
    // copied. A new archive (a damaged one set aside) gets a new key, as its
    // ids start again. Creates the archive when missing; throws
    // EArchiveError when it cannot be read or written.
    std::string ArchiveKey();

private:
    enum class OpenMode { ReadOnly, Create };
    // True when open; false when the file does not exist (ReadOnly only).
    // Throws ArchiveFailure.
    bool Open(OpenMode mode);
    void Close();
    // 0 when `keep` said no.
    std::int64_t Store(const ListingView& listing, const std::function<void()>& keepAlive,
                       const std::function<bool()>& keep);
    // Passages of a listing repeated from one earlier listing (the first
    // listing that showed them), in order.
    struct RepeatedRun {
        std::int64_t firstListing = 0;
        std::size_t count = 0;
    };
    std::vector<RepeatedRun> RepeatedStart(const ListingView& listing, std::span<const std::size_t> passages,
                                           std::int64_t afterClearing, std::int64_t id,
                                           const std::function<void()>& keepAlive);
    void SetAside();
    template <typename Action> bool Write(const char* what, Action action);
    std::vector<std::string> LinesOf(std::int64_t id, bool exportedOnly);
    // Every passage of the period once, each with its listing.
    PeriodPassages Period(const LocalTime& from, const LocalTime& to, bool split);
    // Runs `sql` (columns: listing id, read_at, version, first_listing,
    // occurrence, text; ordered as read) and keeps each passage once.
    template <typename BindAction> std::vector<ArchivedPassage> PassagesOnce(const std::string& sql, BindAction bind);
    // Fills the export files of `listings`.
    void AddExportFiles(std::vector<ListingSummary>& listings);

    std::string m_path;
    sqlite3* m_db = nullptr;
    bool m_writable = false;
    std::vector<std::string> m_notices;
};

} // namespace brindor
