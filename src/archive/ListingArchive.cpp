/*
 * Keeps the history of reader listings in an SQLite file: each listing's raw bytes and lines,
 * which lines are passages and which earlier listing first showed each passage, together with
 * clearings of readers and the export files written from listings. Writes go through Write, which
 * opens the file (creating the tables or upgrading an older schema under an IMMEDIATE lock) and
 * runs the action. On a damaged file, Write sets the file aside and runs the action once more in a
 * new archive; failures become notices taken with TakeNotices. Reads go through Read, which opens
 * without creating and turns failures into EArchiveError. Store calls RepeatedStart before
 * inserting lines, so that a passage shown again keeps the identity of the listing that first
 * showed it.
 */
#include "archive/ListingArchive.h"

#include "archive/PrivateFile.h"
#include "badge/BadgeTypes.h"
#include "base/FsPath.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "base/Platform.h"
#include "base/Win1252.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace brindor {

namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 4;
// Version 2: each clearing names the listing it followed and whether the
// reader answered the clearing command.
constexpr char kSchemaUpgrade2[] = R"sql(
ALTER TABLE clearing ADD COLUMN listing INTEGER;
ALTER TABLE clearing ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 1;
)sql";
// Version 3: the badge part of the passage lines (after "hh:mm-dd/MM-",
// 12 bytes) is indexed, for the badge search across the archive.
constexpr char kSchemaUpgrade3[] = R"sql(
CREATE INDEX IF NOT EXISTS line_badge ON line (substr(text, 13)) WHERE passage = 1;
)sql";
// Version 4: why a listing is incomplete (NULL: complete, or stored before
// version 4, when nobody knew), the badge type of each passage line (one
// byte per line of the listing, by position; NULL when none was told), and
// the export files written from each listing. The index of the passage
// texts goes: no query looks a passage up by its text, and it cost a third
// of the archive's size and of a listing's storing time.
constexpr char kSchemaUpgrade4[] = R"sql(
DROP INDEX IF EXISTS line_passage;
ALTER TABLE listing ADD COLUMN incomplete_reason BLOB;
ALTER TABLE listing ADD COLUMN badge_types BLOB;
CREATE TABLE export_file (
    id INTEGER PRIMARY KEY,
    listing INTEGER NOT NULL REFERENCES listing (id),
    path BLOB NOT NULL,
    written_at TEXT NOT NULL
);
CREATE INDEX export_file_listing ON export_file (listing);
)sql";
// A second program (the window and the command line) may be writing.
constexpr int kBusyTimeoutMs = 5000;

// Every line stored as bytes; a passage line also carries its identity: how
// many times its text came before it in its listing (occurrence, from 1) and
// the first listing of the same reader that showed it (first_listing).
constexpr char kSchema[] = R"sql(
CREATE TABLE listing (
    id INTEGER PRIMARY KEY,
    read_at TEXT NOT NULL,
    port TEXT NOT NULL,
    version BLOB NOT NULL,
    complete INTEGER NOT NULL,
    raw BLOB NOT NULL,
    line_count INTEGER NOT NULL,
    export_lines INTEGER NOT NULL,
    passages INTEGER NOT NULL,
    new_passages INTEGER NOT NULL
);
CREATE INDEX listing_read_at ON listing (read_at);
CREATE TABLE line (
    listing INTEGER NOT NULL REFERENCES listing (id),
    position INTEGER NOT NULL,
    text BLOB NOT NULL,
    passage INTEGER NOT NULL,
    occurrence INTEGER,
    first_listing INTEGER,
    PRIMARY KEY (listing, position)
) WITHOUT ROWID;
CREATE TABLE clearing (
    id INTEGER PRIMARY KEY,
    cleared_at TEXT NOT NULL,
    port TEXT NOT NULL,
    version BLOB NOT NULL,
    after_listing INTEGER NOT NULL
);
)sql";

// What went wrong, in words for the messages.
struct ArchiveFailure {
    // Worded for the user; it goes into notices and into EArchiveError messages.
    std::string reason;
    // True for a file that cannot be used as an archive: corrupt, not a database, or missing a
    // table or column. Write then sets the file aside instead of giving up.
    bool damaged = false;
};

// Picks a message in Windows-1252 by the primary result code, the low byte, since Open turns on
// extended codes. Codes without a message of their own fall back to SQLite's text for the code.
std::string ReasonOf(int code)
{
    switch (code & 0xFF) {
    case SQLITE_FULL:
        return "disque plein";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "acc\xE8s au fichier refus\xE9";
    case SQLITE_CANTOPEN:
        return "fichier impossible \xE0 ouvrir ou \xE0 cr\xE9"
               "er";
    case SQLITE_IOERR:
        return "erreur d'entr\xE9"
               "e-sortie";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "archive occup\xE9"
               "e par un autre programme";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return "fichier endommag\xE9";
    default:
        return std::string("erreur SQLite : ") + sqlite3_errstr(code);
    }
}

// Only SQLITE_CORRUPT and SQLITE_NOTADB count as damage here; busy, full or permission errors
// leave the file where it is.
ArchiveFailure FailureOf(int code)
{
    const int primary = code & 0xFF;
    return {ReasonOf(code), primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB};
}

// Lets through the three codes that mean success for a call or a step; any other code is thrown as
// an ArchiveFailure.
void Check(int code)
{
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        throw FailureOf(code);
}

// A prepared statement, finalised on every path.
class Statement {
public:
    // Throws on failure, because no caller can go on without the statement. The -1 length makes
    // SQLite read the SQL up to its terminating zero.
    Statement(sqlite3* db, const char* sql)
    {
        const int code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
        if (code != SQLITE_OK) {
            // A table or column missing from a file that claims our format is
            // damage too.
            ArchiveFailure failure = FailureOf(code);
            const std::string message = sqlite3_errmsg(db);
            // An SQLITE_ERROR whose message starts with "no such" (a table or a column) is marked
            // damaged, so Write sets the file aside instead of retrying the same schema.
            if ((code & 0xFF) == SQLITE_ERROR && message.rfind("no such", 0) == 0)
                failure = {"sch\xE9ma inattendu : " + message, true};
            throw failure;
        }
    }
    // Finalises whenever the owning scope ends, including when Step throws, so no statement
    // outlives the handle closed in Close.
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::int64_t value)
    {
        Check(sqlite3_bind_int64(m_statement, index, value));
        return *this;
    }
    Statement& BindText(int index, std::string_view value)
    {
        // An empty view may hold a null data pointer, so a pointer to "" is passed and the value
        // binds as empty text, not NULL. SQLITE_TRANSIENT makes SQLite take its own copy.
        Check(sqlite3_bind_text64(m_statement, index, value.empty() ? "" : value.data(), value.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
        return *this;
    }
    // Copied at bind time, so the view may end right after the call.
    Statement& BindBlob(int index, std::string_view value) { return BindBytes(index, value, SQLITE_TRANSIENT); }
    // Not copied: `value` must stay as it is until the statement is reset.
    Statement& BindBorrowedBlob(int index, std::string_view value) { return BindBytes(index, value, SQLITE_STATIC); }
    Statement& BindNull(int index)
    {
        Check(sqlite3_bind_null(m_statement, index));
        return *this;
    }

    // True while a row is there.
    bool Step()
    {
        // Any code other than ROW or DONE is thrown as an ArchiveFailure. This includes BUSY once
        // the busy timeout has run out.
        const int code = sqlite3_step(m_statement);
        if (code == SQLITE_ROW)
            return true;
        if (code == SQLITE_DONE)
            return false;
        throw FailureOf(code);
    }
    void Run()
    {
        while (Step()) {
        }
    }
    void Reset()
    {
        // Unlike Rewind, this also clears every bound value, so a parameter that is not bound
        // again reads as NULL.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    // Ready to run again; the values bound stay.
    void Rewind() { sqlite3_reset(m_statement); }

    // Column indices start at 0, while Bind indices start at 1, as in SQLite.
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool IsNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    // Copies the bytes; a NULL column gives an empty string.
    std::string Bytes(int column) const
    {
        const void* data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }
    // The column's bytes, valid until the next step.
    std::string_view BytesView(int column) const
    {
        // Not copied: the view points into SQLite's row buffer, so it must not be kept past the
        // next Step, Rewind or Reset.
        const void* data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
                    : std::string_view();
    }

private:
    // lifetime is either SQLITE_TRANSIENT (SQLite copies the bytes) or SQLITE_STATIC (SQLite keeps
    // the pointer).
    Statement& BindBytes(int index, std::string_view value, sqlite3_destructor_type lifetime)
    {
        // A zero-length blob, not NULL, for the empty text.
        Check(sqlite3_bind_blob64(m_statement, index, value.empty() ? "" : value.data(), value.size(), lifetime));
        return *this;
    }

    sqlite3_stmt* m_statement = nullptr;
};

// sqlite3_exec runs each statement in the text in turn, which the schema scripts with several
// statements rely on.
void Exec(sqlite3* db, const char* sql)
{
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// "yyyy-mm-dd hh:nn:ss": sorts as the time does.
std::string StoredTime(const LocalTime& time)
{
    // Fixed-width, zero-padded fields make text order the same as time order, which the read_at
    // index and the BETWEEN queries depend on.
    return FormatLocalTime(time, "yyyy-mm-dd hh:nn:ss");
}

LocalTime ParseStoredTime(const std::string& text)
{
    // Fields that sscanf cannot read keep the default values set here, so unreadable text still
    // gives a valid time instead of failing.
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    return MakeLocalTime(year, month, day, hour, minute, second);
}

// Paths are in the file system's encoding (UTF-8); messages in Windows-1252.
std::string Shown(const std::string& path)
{
    // Converts UTF-8 to Windows-1252, because the notices and errors built around the path are
    // Windows-1252 text.
    return Utf8ToWin1252(path);
}

// Reads a kSummaryColumns row by position: 0 id, 1 read_at, 2 port, 3 version, 4 complete, 5 raw
// length, 6 passages, 7 new passages, 8 clearing, 9 reason. This order must follow the SELECT.
ListingSummary SummaryOf(const Statement& row)
{
    ListingSummary summary;
    summary.id = row.Int(0);
    summary.readAt = ParseStoredTime(row.Bytes(1));
    summary.port = row.Bytes(2);
    summary.version = row.Bytes(3);
    summary.complete = row.Int(4) != 0;
    summary.rawBytes = row.Int(5);
    summary.passages = static_cast<std::int32_t>(row.Int(6));
    summary.newPassages = static_cast<std::int32_t>(row.Int(7));
    // Column 8 is the confirmed flag of the newest clearing that named this listing; when there is
    // no such clearing it is NULL, which gives NotAsked.
    summary.clearing = row.IsNull(8)     ? ClearingState::NotAsked
                       : row.Int(8) != 0 ? ClearingState::Confirmed
                                         : ClearingState::NotConfirmed;
    // A reason is kept only for an incomplete listing; a NULL reason leaves the field unset.
    if (!summary.complete && !row.IsNull(9))
        summary.incompleteReason = row.Bytes(9);
    return summary;
}

// The subquery takes the clearing with the highest id for the listing, which is the last one
// recorded for it.
constexpr char kSummaryColumns[] =
    "SELECT id, read_at, port, version, complete, length(raw), passages, new_passages, "
    "(SELECT c.confirmed FROM clearing c WHERE c.listing = listing.id ORDER BY c.id DESC LIMIT 1), "
    "incomplete_reason FROM listing";

// The badge types of a listing's lines, one byte per line by position; empty
// when the readout's options told none.
std::string BadgeTypesOf(const ListingView& record)
{
    // When every type is zero, or there are no types at all, NULL is stored instead of a string of
    // zero bytes.
    if (std::all_of(record.badgeTypes.begin(), record.badgeTypes.end(), [](std::uint8_t type) { return type == 0; }))
        return {};
    // Gives one byte per line, zero for lines that are not passages, and badgeTypes[i] goes with
    // passageLines[i]. Example: 5 lines, passages {1,3} and types {2,7} give the bytes 0,2,0,7,0.
    // A passage index past the line count is skipped.
    std::string types(record.lines.size(), '\0');
    for (std::size_t i = 0; i < record.passageLines.size() && i < record.badgeTypes.size(); ++i)
        if (record.passageLines[i] < types.size())
            types[record.passageLines[i]] = static_cast<char>(record.badgeTypes[i]);
    return types;
}

} // namespace

// The archive's default place: the state folder plus the archive's file name.
std::string ArchivePath()
{
    return JoinPath(StateDirectory(), kArchiveFileName);
}

// Nothing is opened here; the first read or write opens the file.
TListingArchive::TListingArchive(std::string path) : m_path(std::move(path)) {}

TListingArchive::~TListingArchive()
{
    Close();
}

void TListingArchive::Close()
{
    // Forgets the write mode as well, so the next Open decides afresh what the handle may do.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_writable = false;
}

bool TListingArchive::Open(OpenMode mode)
{
    // An open handle is reused when the caller only reads, or when the handle was already opened
    // to write. A handle opened with ReadOnly and then asked for Create is closed and opened
    // again, so that creation and schema set-up happen.
    if (m_db && (mode == OpenMode::ReadOnly || m_writable))
        return true;
    Close();

    // Both modes open the file read-write. ReadOnly here only means that no file or tables are
    // created; an older schema is still upgraded below.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::Create) {
        // Taken before the folder is created, so a path with no folder part skips
        // CreateDirectories.
        const std::string folder = FsString(FsPath(m_path).parent_path());
        // The state folder is made readable by the user only, as the debug
        // log's; another folder is created plainly.
        if (FsPath(m_path) == FsPath(ArchivePath()))
            PrepareStateDirectory();
        // Failing to make the folder or the file is reported as not damaged, so Write gives a
        // notice and sets nothing aside.
        if (!folder.empty() && !platform::CreateDirectories(folder))
            throw ArchiveFailure{platform::SystemErrorText(errno), false};
        if (const int error = CreatePrivateFile(m_path))
            throw ArchiveFailure{platform::SystemErrorText(error), false};
        flags |= SQLITE_OPEN_CREATE;
    } else if (!platform::FileExists(m_path)) {
        // Without Create, a missing file reads as an empty archive: the readers return empty
        // results.
        return false;
    }

    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(m_path.c_str(), &db, flags, nullptr);
    if (opened != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed
        // before throwing.
        sqlite3_close_v2(db);
        throw FailureOf(opened);
    }
    m_db = db;
    m_writable = mode == OpenMode::Create;
    try {
        // Waits up to kBusyTimeoutMs for another program's lock before a call fails with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        // Turns on extended codes; ReasonOf and FailureOf mask them down to the primary code.
        sqlite3_extended_result_codes(m_db, 1);
        // Every commit reaches the disk before StoreListing returns.
        Exec(m_db, "PRAGMA synchronous = FULL");
        std::int64_t version = 0;
        {
            Statement pragma(m_db, "PRAGMA user_version");
            if (pragma.Step())
                version = pragma.Int(0);
        }
        // A newer program's schema may hold tables or meanings that this code would get wrong, so
        // the file is refused without any change.
        if (version > kSchemaVersion)
            throw ArchiveFailure{"archive d'une version plus r\xE9"
                                 "cente du programme",
                                 false};
        // Set-up runs for a new, empty file opened to write, and for any file on an older schema;
        // an empty file opened only to read is left as it is.
        if ((version == 0 && mode == OpenMode::Create) || (version > 0 && version < kSchemaVersion)) {
            // BEGIN IMMEDIATE takes the write lock at once, so two programs cannot both create or
            // upgrade the tables.
            Exec(m_db, "BEGIN IMMEDIATE");
            try {
                // Read again under the lock: another program may have
                // created or upgraded it meanwhile.
                // (The statement is finished before the schema changes: a
                // DROP refuses to run beside a statement still open.)
                std::int64_t now = 0;
                {
                    Statement again(m_db, "PRAGMA user_version");
                    now = again.Step() ? again.Int(0) : 0;
                }
                // The steps add up: a new file gets kSchema and then every upgrade, while a file
                // at version 2 gets only upgrades 3 and 4.
                if (now == 0)
                    Exec(m_db, kSchema);
                if (now < 2)
                    Exec(m_db, kSchemaUpgrade2);
                if (now < 3)
                    Exec(m_db, kSchemaUpgrade3);
                if (now < 4)
                    Exec(m_db, kSchemaUpgrade4);
                if (now < kSchemaVersion)
                    Exec(m_db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
                Exec(m_db, "COMMIT");
            } catch (...) {
                // Any failing step undoes all of them, so the file stays at its former version.
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else if (version == 0) {
            // An empty file: nothing archived yet.
            Close();
            return false;
        }
    } catch (...) {
        // Any failure after the open leaves the archive closed, so the next call starts with a
        // fresh handle.
        Close();
        throw;
    }
    return true;
}

// Runs a write action with the archive opened for writing and returns whether it succeeded;
// failures never escape as exceptions and become entries in m_notices instead. The action runs a
// second time after a set-aside, so it must not rely on what its failed first run left behind.
template <typename Action> bool TListingArchive::Write(const char* what, Action action)
{
    try {
        // Open throws ArchiveFailure itself, so a file that is not a database is caught here as
        // well.
        Open(OpenMode::Create);
        action();
        return true;
    } catch (const ArchiveFailure& failure) {
        Close();
        // When the file is not damaged it stays where it is, and the user is told to check the
        // folder, write access and free space.
        if (!failure.damaged) {
            m_notices.push_back(std::string(what) + " dans l'archive \"" + Shown(m_path) + "\" (" + failure.reason +
                                "). V\xE9rifiez que son dossier existe, qu'il est accessible en \xE9"
                                "criture et que le disque n'est pas plein.");
            return false;
        }
    }
    // A damaged archive never stops the work: it is set aside and a new one
    // takes the listing.
    try {
        // Reached only after a damaged failure. After the rename, Open(Create) finds no file at
        // m_path and starts a new archive.
        SetAside();
        Open(OpenMode::Create);
        action();
        return true;
    } catch (const ArchiveFailure& failure) {
        Close();
        // A second failure, even a damage one, ends here: the file is set aside at most once per
        // write.
        m_notices.push_back(std::string(what) + " dans l'archive \"" + Shown(m_path) + "\" (" + failure.reason +
                            "). D\xE9placez ce fichier puis recommencez.");
        return false;
    }
}

void TListingArchive::SetAside()
{
    // The name is the archive path, then ".damaged-", then the local time to the second. When that
    // name or its journal already exists, "-2", "-3" and so on are added until neither exists.
    const std::string stem = m_path + ".damaged-" + FormatLocalTime(Clock().Now(), "yyyymmdd-hhnnss");
    std::string aside = stem;
    std::error_code ec;
    for (int n = 2; fs::exists(FsPath(aside), ec) || fs::exists(FsPath(aside + "-journal"), ec); ++n)
        aside = stem + "-" + std::to_string(n);
    // Only a failure of this rename stops the set-aside; it is reported as not damaged, so the
    // second catch in Write ends the attempt.
    fs::rename(FsPath(m_path), FsPath(aside), ec);
    if (ec)
        throw ArchiveFailure{
            "fichier endommag\xE9 impossible \xE0 d\xE9placer : " + platform::SystemErrorText(ec.value()), false};
    // The journal belongs to the damaged file: left behind, it would be
    // played into the new archive.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        // Side files follow the main file under the same new name plus their suffix; a failure to
        // move one of them is not reported.
        if (fs::exists(FsPath(m_path + suffix), ec))
            fs::rename(FsPath(m_path + suffix), FsPath(aside + suffix), ec);
    }
    // Stored in m_notices, for the caller to show after the write.
    m_notices.push_back("L'archive des lectures \"" + Shown(m_path) +
                        "\" est endommag\xE9"
                        "e. Elle est mise de c\xF4t\xE9 sous \"" +
                        Shown(aside) +
                        "\" (gardez ce fichier pour le support) et une nouvelle archive est commenc\xE9"
                        "e.");
}

// Fills a ListingView from a ListingRecord field by field, giving the form that StoreListing
// takes.
ListingView ViewOf(const ListingRecord& record)
{
    ListingView view;
    view.readAt = record.readAt;
    view.port = record.port;
    view.version = record.version;
    view.complete = record.complete;
    view.raw = record.raw;
    view.lines = record.lines;
    view.passageLines = record.passageLines;
    view.exportedLines = record.exportedLines;
    view.incompleteReason = record.incompleteReason;
    view.badgeTypes = record.badgeTypes;
    return view;
}

std::optional<std::int64_t> TListingArchive::StoreListing(const ListingView& listing,
                                                          const std::function<void()>& keepAlive,
                                                          const std::function<bool()>& keep)
{
    std::int64_t id = 0;
    // Store returns 0 when keep() turned the listing down; both that and a failed write give
    // nullopt.
    if (!Write("La lecture n'a pas pu \xEAtre enregistr\xE9"
               "e",
               [&] { id = Store(listing, keepAlive, keep); }) ||
        id == 0)
        return std::nullopt;
    return id;
}

namespace {

// How many times each passage text has come so far in one listing: a table
// of line indices with their counts, open addressing, sized once for the
// listing so that counting allocates nothing per passage.
class OccurrenceCounter {
public:
    // Capacity is the smallest power of two, at least 16, that is not below 1.5 × passages, so the
    // table stays at most about two-thirds full and probing always reaches a free slot. Example:
    // 100 passages need 150 slots, which gives 256 slots and mask 255.
    OccurrenceCounter(std::span<const std::string> lines, std::size_t passages) : m_lines(lines)
    {
        std::size_t capacity = 16;
        while (capacity < passages + passages / 2)
            capacity *= 2;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
    }

    // The occurrence (from 1) of the passage at line `index`.
    std::int64_t Next(std::size_t index)
    {
        // Slots hold line indices rather than text, so the lines must outlive the counter and stay
        // unchanged while it is used.
        const std::string& text = m_lines[index];
        // Linear probing starts from the text's hash, and the mask wraps the index because the
        // size is a power of two. Equal texts follow the same chain, so the second "A" after one
        // earlier "A" returns 2.
        for (std::size_t at = std::hash<std::string_view>()(text) & m_mask;; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (slot.count == 0) {
                // The index is stored as 32 bits; Store refuses listings of UINT32_MAX lines or
                // more, so it always fits.
                slot.line = static_cast<std::uint32_t>(index);
                slot.count = 1;
                return 1;
            }
            if (m_lines[slot.line] == text)
                return ++slot.count;
        }
    }

private:
    // count 0 marks a free slot, since a used slot always has a count of at least 1.
    struct Slot {
        std::uint32_t line = 0;
        std::uint32_t count = 0; // 0: free
    };
    // A view of the listing's lines, whose texts are compared when probing.
    std::span<const std::string> m_lines;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
};

// The page cache while a listing goes in: the pages it changes (its lines
// and the index pages its passages land on, about 160 bytes a line) stay in
// memory until the commit instead of being written out and read back, up to
// 64 MiB (a listing at the readout's bound, 4 MiB of bytes or about 190,000
// lines, takes 30 MiB; a longer one, read with a raised bound, would spill
// out of a smaller cache and cost more per passage the longer it is). The
// cache returns to SQLite's default size (2000 KiB) after it.
constexpr std::int64_t kStoreCacheKiB = 64 * 1024;
// Used to size the cache as lines × 160 / 1024 KiB. Example: 50,000 lines give 7,812 KiB.
constexpr std::int64_t kBytesPerLineInCache = 160;
constexpr std::int64_t kDefaultCacheKiB = 2000;

// The larger cache for the time of one store.
class StoreCache {
public:
    // A size is set only when it is above SQLite's default; a smaller listing keeps the default,
    // and the destructor then does nothing. A negative cache_size counts KiB rather than pages.
    StoreCache(sqlite3* db, std::int64_t kib) : m_db(kib > kDefaultCacheKiB ? db : nullptr)
    {
        if (m_db)
            Exec(m_db, ("PRAGMA cache_size = -" + std::to_string(kib)).c_str());
    }
    ~StoreCache()
    {
        // Runs on every exit from Store, exceptions included; its result is ignored because a
        // destructor must not throw.
        if (m_db)
            sqlite3_exec(m_db, ("PRAGMA cache_size = -" + std::to_string(kDefaultCacheKiB)).c_str(), nullptr, nullptr,
                         nullptr);
    }
    StoreCache(const StoreCache&) = delete;
    StoreCache& operator=(const StoreCache&) = delete;

private:
    sqlite3* m_db;
};

} // namespace

// The first listings of the passages at the start of `listing` that repeat
// an earlier listing of the same reader since its last clearing (see the
// header), as runs; the rest of the listing is new. The earlier listings are
// tried newest first, each only as far as it matches, and only while one of
// them could share a longer start than the best so far (a listing's passage
// count bounds what it can share): a reader read again and again costs one
// pass over its latest listing.
std::vector<TListingArchive::RepeatedRun> TListingArchive::RepeatedStart(const ListingView& listing,
                                                                         std::span<const std::size_t> passages,
                                                                         std::int64_t afterClearing, std::int64_t id,
                                                                         const std::function<void()>& keepAlive)
{
    // Earlier listings of the same port and version since the last clearing, newest first.
    // afterClearing is the highest listing id at that clearing, and the bound on id leaves out the
    // listing just inserted.
    std::vector<std::pair<std::int64_t, std::int64_t>> candidates; // id, passages
    {
        Statement earlier(m_db, "SELECT id, passages FROM listing WHERE id > ?1 AND id < ?2 AND port = ?3 "
                                "AND version = ?4 ORDER BY id DESC");
        earlier.Bind(1, afterClearing).Bind(2, id).BindText(3, listing.port).BindBlob(4, listing.version);
        while (earlier.Step())
            candidates.emplace_back(earlier.Int(0), earlier.Int(1));
    }
    std::vector<RepeatedRun> best;
    std::size_t bestShared = 0;
    std::vector<RepeatedRun> current;
    // One statement serves every candidate: it is rewound and given the candidate's id each time.
    Statement rows(m_db, "SELECT text, first_listing FROM line WHERE listing = ?1 AND passage = 1 ORDER BY position");
    std::size_t rowsRead = 0;
    for (const auto& [candidate, count] : candidates) {
        // An earlier listing is repeated when it is the start of this one;
        // an incomplete one (cut short) repeats an earlier one it is the
        // start of. The longest shared start wins, the latest of equals.
        const std::size_t bound = std::min(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), passages.size());
        if (bound <= bestShared)
            continue;
        current.clear();
        std::size_t shared = 0;
        bool sharesStart = true;
        bool longer = false;
        // Rewind keeps the old id, but parameter 1 is bound again right below.
        rows.Rewind();
        rows.Bind(1, candidate);
        while (rows.Step()) {
            // Called every 2048 rows read, counted over all candidates, so a long comparison keeps
            // calling back.
            if (keepAlive && ++rowsRead % 2048 == 0)
                keepAlive();
            // The candidate still has passages after this listing's are all matched, so the
            // candidate is the longer of the two.
            if (shared == passages.size()) {
                longer = true;
                break;
            }
            // Compares the stored bytes with this listing's passage in place, without a copy; the
            // view is used only before the next step.
            if (rows.BytesView(0) != listing.lines[passages[shared]]) {
                sharesStart = false;
                break;
            }
            const std::int64_t first = rows.Int(1);
            // Passages next to each other with the same first listing merge into one run: first
            // listings 7, 7, 9 give the runs {7,2} and {9,1}.
            if (!current.empty() && current.back().firstListing == first)
                ++current.back().count;
            else
                current.push_back({first, 1});
            ++shared;
        }
        // A candidate is rejected on a mismatch, when it is longer and this listing is complete,
        // or when it shares no more than the best so far. An incomplete listing may match the
        // start of a longer candidate. Among ties the one found first, the newest, is kept.
        if (!sharesStart || (longer && listing.complete) || shared <= bestShared)
            continue;
        best.swap(current);
        bestShared = shared;
        // Every passage is matched, so no other candidate can share more.
        if (bestShared == passages.size())
            break;
    }
    return best;
}

std::int64_t TListingArchive::Store(const ListingView& listing, const std::function<void()>& keepAlive,
                                    const std::function<bool()>& keep)
{
    // The passage lines, ascending and each once, as ListingRecord says; a
    // list that is not is put right first.
    std::span<const std::size_t> passages = listing.passageLines;
    std::vector<std::size_t> sortedPassages;
    // Ordered means strictly ascending, with no pair where one index is >= the next, and with
    // every index below the line count.
    const bool ordered =
        std::adjacent_find(passages.begin(), passages.end(), std::greater_equal<>()) == passages.end() &&
        (passages.empty() || passages.back() < listing.lines.size());
    // Otherwise indices past the end are dropped, and the rest are sorted and deduplicated:
    // {3,1,3,12} over 10 lines becomes {1,3}.
    if (!ordered) {
        for (const std::size_t index : passages)
            if (index < listing.lines.size())
                sortedPassages.push_back(index);
        std::sort(sortedPassages.begin(), sortedPassages.end());
        sortedPassages.erase(std::unique(sortedPassages.begin(), sortedPassages.end()), sortedPassages.end());
        passages = sortedPassages;
    }
    // OccurrenceCounter stores line indices as 32-bit numbers.
    if (listing.lines.size() >= UINT32_MAX)
        throw ArchiveFailure{"liste trop longue", false};

    // The cache is sized from the line count and capped at 64 MiB; when the size is below the
    // default, the cache stays unchanged.
    const std::int64_t cacheKiB = std::min<std::int64_t>(
        kStoreCacheKiB, static_cast<std::int64_t>(listing.lines.size()) * kBytesPerLineInCache / 1024);
    // Made before the transaction and destroyed after it ends, so the commit runs with the large
    // cache.
    const StoreCache cache(m_db, cacheKiB);
    // The write lock is held from the clearing lookup through to the commit, so the repeated-start
    // search and the inserts see the same set of listings.
    Exec(m_db, "BEGIN IMMEDIATE");
    try {
        std::int64_t afterClearing = 0;
        {
            // The highest after_listing among this reader's clearings, or 0 when it was never
            // cleared; only listings after it can be repeated.
            Statement clearing(m_db, "SELECT COALESCE(MAX(after_listing), 0) FROM clearing "
                                     "WHERE port = ?1 AND version = ?2");
            clearing.BindText(1, listing.port).BindBlob(2, listing.version);
            if (clearing.Step())
                afterClearing = clearing.Int(0);
        }

        std::int64_t id = 0;
        {
            Statement insert(m_db, "INSERT INTO listing (read_at, port, version, complete, raw, line_count, "
                                   "export_lines, passages, new_passages, incomplete_reason, badge_types) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?10)");
            // new_passages starts at 0 and is set once the lines are counted. The passages column
            // gets the passage list's size as given, before any correction of the list.
            insert.BindText(1, StoredTime(listing.readAt))
                .BindText(2, listing.port)
                .BindBlob(3, listing.version)
                .Bind(4, listing.complete ? 1 : 0)
                .BindBorrowedBlob(5, listing.raw)
                .Bind(6, static_cast<std::int64_t>(listing.lines.size()))
                .Bind(7, static_cast<std::int64_t>(std::min(listing.exportedLines, listing.lines.size())))
                .Bind(8, static_cast<std::int64_t>(listing.passageLines.size()));
            // A complete listing stores no reason.
            if (listing.complete)
                insert.BindNull(9);
            else
                insert.BindBlob(9, listing.incompleteReason);
            if (const std::string types = BadgeTypesOf(listing); !types.empty())
                insert.BindBlob(10, types);
            else
                insert.BindNull(10);
            insert.Run();
            // The new listing's id, which the lines refer to and which RepeatedStart leaves out of
            // its search.
            id = sqlite3_last_insert_rowid(m_db);
        }

        const std::vector<RepeatedRun> repeated = RepeatedStart(listing, passages, afterClearing, id, keepAlive);
        auto run = repeated.begin();
        // leftInRun counts the passages left in the current run; with no repeated start, every
        // passage counts as new.
        std::size_t leftInRun = run != repeated.end() ? run->count : 0;

        Statement line(m_db, "INSERT INTO line (listing, position, text, passage, occurrence, first_listing) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        // Bound once: Rewind in the loop keeps it, while the other parameters are bound again for
        // each line.
        line.Bind(1, id);
        OccurrenceCounter occurrences(listing.lines, passages.size());
        std::size_t passage = 0;
        std::int64_t newPassages = 0;
        for (std::size_t position = 0; position < listing.lines.size(); ++position) {
            // Called every 2048 lines, at positions 2047, 4095 and so on.
            if (keepAlive && position % 2048 == 2047)
                keepAlive();
            line.Rewind();
            // Borrowed: listing.lines outlives each Run of the statement.
            line.Bind(2, static_cast<std::int64_t>(position)).BindBorrowedBlob(3, listing.lines[position]);
            // passages is ascending, so one cursor walks it alongside the positions.
            if (passage < passages.size() && passages[passage] == position) {
                // The passage's identity: the listing that first showed it, and
                // which occurrence of its text it is there (the same as here:
                // a repeated start is the same passages in the same order).
                std::int64_t first = id;
                // The runs are used up in order by the first passages: runs {7,2} and {9,1} give
                // first listings 7, 7 and 9 to passages 0 to 2, and the listing's own id to the
                // rest.
                if (run != repeated.end()) {
                    first = run->firstListing;
                    if (--leftInRun == 0 && ++run != repeated.end())
                        leftInRun = run->count;
                }
                // A passage is new only when no run covered it.
                if (first == id)
                    ++newPassages;
                ++passage;
                line.Bind(4, 1).Bind(5, occurrences.Next(position)).Bind(6, first);
            } else {
                // Lines that are not passages store NULL for occurrence and first listing.
                line.Bind(4, 0).BindNull(5).BindNull(6);
            }
            line.Run();
        }
        Statement update(m_db, "UPDATE listing SET new_passages = ?1 WHERE id = ?2");
        update.Bind(1, newPassages).Bind(2, id).Run();
        // keep is asked last, once every row is in. A refusal rolls back everything, the listing
        // row included, and 0 tells StoreListing that nothing was stored.
        if (keep && !keep()) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return 0;
        }
        Exec(m_db, "COMMIT");
        return id;
    } catch (...) {
        // Any failure, including one from keepAlive or keep, undoes the whole listing before the
        // exception goes on to Write.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool TListingArchive::RecordClearing(const std::string& port, const std::string& version, const LocalTime& at,
                                     std::optional<std::int64_t> listing, bool confirmed)
{
    return Write("Le vidage du lecteur n'a pas pu \xEAtre not\xE9", [&] {
        // after_listing is the highest listing id at this moment, so RepeatedStart compares later
        // listings of this reader only with listings after it. The listing column may name the
        // listing that the clearing followed.
        Statement insert(m_db, "INSERT INTO clearing (cleared_at, port, version, after_listing, listing, confirmed) "
                               "VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(id), 0) FROM listing), ?4, ?5)");
        insert.BindText(1, StoredTime(at)).BindText(2, port).BindBlob(3, version);
        if (listing)
            insert.Bind(4, *listing);
        else
            insert.BindNull(4);
        insert.Bind(5, confirmed ? 1 : 0).Run();
    });
}

bool TListingArchive::RecordExport(const std::vector<std::int64_t>& listings, const std::string& path,
                                   const LocalTime& at)
{
    // Duplicate ids would write duplicate rows. An empty list writes nothing, opens nothing and
    // counts as success.
    std::vector<std::int64_t> ids = listings;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty())
        return true;
    // The path is put into the message as given, without the Windows-1252 conversion that Shown
    // applies.
    const std::string what = "L'exportation dans \"" + path +
                             "\" n'a pas pu \xEAtre not\xE9"
                             "e";
    return Write(what.c_str(), [&] {
        // One transaction covers all the ids, so the export is noted for all its listings or for
        // none.
        Exec(m_db, "BEGIN IMMEDIATE");
        try {
            // A listing the archive does not hold (any more) is left out.
            Statement insert(m_db, "INSERT INTO export_file (listing, path, written_at) "
                                   "SELECT id, ?2, ?3 FROM listing WHERE id = ?1");
            // Reset clears the bindings each time, so all three parameters are bound again.
            for (const std::int64_t id : ids) {
                insert.Reset();
                insert.Bind(1, id).BindBlob(2, path).BindText(3, StoredTime(at)).Run();
            }
            Exec(m_db, "COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    });
}

std::vector<std::string> TListingArchive::TakeNotices()
{
    // Hands over the notices gathered so far and leaves the list empty.
    return std::exchange(m_notices, {});
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

namespace {

// Any failure while reading becomes an EArchiveError that names the file. A damaged file is only
// reported here and never set aside.
template <typename Result, typename Action> Result Read(const std::string& path, Action action)
{
    try {
        return action();
    } catch (const ArchiveFailure& failure) {
        throw EArchiveError("L'archive des lectures \"" + Shown(path) + "\" ne peut pas \xEAtre lue (" +
                            failure.reason + ").");
    }
}

} // namespace

std::vector<ListingSummary> TListingArchive::Listings()
{
    return Read<std::vector<ListingSummary>>(m_path, [&] {
        std::vector<ListingSummary> listings;
        // A missing or empty archive reads as having no listings.
        if (!Open(OpenMode::ReadOnly))
            return listings;
        {
            Statement rows(m_db, (std::string(kSummaryColumns) + " ORDER BY id").c_str());
            while (rows.Step())
                listings.push_back(SummaryOf(rows));
        }
        // Export files are added once the statement has finished.
        AddExportFiles(listings);
        return listings;
    });
}

std::optional<ListingSummary> TListingArchive::Listing(std::int64_t id)
{
    return Read<std::optional<ListingSummary>>(m_path, [&]() -> std::optional<ListingSummary> {
        if (!Open(OpenMode::ReadOnly))
            return std::nullopt;
        std::vector<ListingSummary> listings;
        {
            Statement row(m_db, (std::string(kSummaryColumns) + " WHERE id = ?1").c_str());
            row.Bind(1, id);
            if (!row.Step())
                return std::nullopt;
            listings.push_back(SummaryOf(row));
        }
        AddExportFiles(listings);
        // Holds exactly one summary, because the row was found above.
        return listings.front();
    });
}

std::vector<std::string> TListingArchive::LinesOf(std::int64_t id, bool exportedOnly)
{
    return Read<std::vector<std::string>>(m_path, [&] {
        std::vector<std::string> lines;
        if (!Open(OpenMode::ReadOnly))
            return lines;
        // With exportedOnly, only positions below export_lines are kept; ?2 = 0 turns that
        // condition off.
        Statement rows(m_db, "SELECT l.text FROM line l JOIN listing m ON m.id = l.listing "
                             "WHERE l.listing = ?1 AND (?2 = 0 OR l.position < m.export_lines) ORDER BY l.position");
        rows.Bind(1, id).Bind(2, exportedOnly ? 1 : 0);
        while (rows.Step())
            lines.push_back(rows.Bytes(0));
        return lines;
    });
}

std::vector<std::string> TListingArchive::Lines(std::int64_t id)
{
    return LinesOf(id, false);
}

std::vector<std::string> TListingArchive::ExportLines(std::int64_t id)
{
    return LinesOf(id, true);
}

std::string TListingArchive::RawBytes(std::int64_t id)
{
    return Read<std::string>(m_path, [&] {
        if (!Open(OpenMode::ReadOnly))
            return std::string();
        Statement row(m_db, "SELECT raw FROM listing WHERE id = ?1");
        row.Bind(1, id);
        // An unknown id gives empty bytes, the same as an empty raw value.
        return row.Step() ? row.Bytes(0) : std::string();
    });
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The two digits at `at` as a number, or -1.
int TwoDigitsAt(const std::string& line, std::size_t at)
{
    // Reads at and at + 1 without bounds checks, so the caller must make sure the line is long
    // enough.
    if (!IsDigit(line[at]) || !IsDigit(line[at + 1]))
        return -1;
    return (line[at] - '0') * 10 + (line[at + 1] - '0');
}

// The first day's and the last day's bounds as stored times.
std::pair<std::string, std::string> PeriodBounds(const LocalTime& from, const LocalTime& to)
{
    // Covers whole days: the first day from midnight and the last day to its last second, compared
    // with BETWEEN against stored times.
    return {FormatLocalTime(from, "yyyy-mm-dd") + " 00:00:00", FormatLocalTime(to, "yyyy-mm-dd") + " 23:59:59"};
}

} // namespace

// Example: "08:15-03/11-AB12" passes. An hour of 24 fails, and so does a badge holding any
// character other than an ASCII letter or digit. The day is only checked against 1..31, not
// against the month's length.
bool IsWellFormedPassageLine(const std::string& line)
{
    // hh:mm-dd/MM- then the badge: 12 characters before it.
    constexpr std::size_t kBadgeAt = 12;
    // Requiring size > 12 keeps the badge non-empty and makes every index read below valid.
    if (line.size() <= kBadgeAt || line[2] != ':' || line[5] != '-' || line[8] != '/' || line[11] != '-')
        return false;
    const int hour = TwoDigitsAt(line, 0);
    const int minute = TwoDigitsAt(line, 3);
    const int day = TwoDigitsAt(line, 6);
    const int month = TwoDigitsAt(line, 9);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || day < 1 || day > 31 || month < 1 || month > 12)
        return false;
    return std::all_of(line.begin() + kBadgeAt, line.end(),
                       [](char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Passages of the listings read between the first and last day, each passage once. With split,
// lines that are not well formed go to rejected instead of passages.
PeriodPassages TListingArchive::Period(const LocalTime& from, const LocalTime& to, bool split)
{
    return Read<PeriodPassages>(m_path, [&] {
        PeriodPassages period;
        if (!Open(OpenMode::ReadOnly))
            return period;
        const auto [first, last] = PeriodBounds(from, to);
        {
            // Counted on their own, because a listing without passages counts here but adds no row
            // below.
            Statement count(m_db, "SELECT COUNT(*) FROM listing WHERE read_at BETWEEN ?1 AND ?2");
            count.BindText(1, first).BindText(2, last);
            if (count.Step())
                period.listings = static_cast<std::int32_t>(count.Int(0));
        }
        Statement rows(m_db, "SELECT l.first_listing, l.occurrence, l.text, m.id FROM listing m "
                             "JOIN line l ON l.listing = m.id WHERE l.passage = 1 AND m.read_at BETWEEN ?1 AND ?2 "
                             "ORDER BY m.id, l.position");
        rows.BindText(1, first).BindText(2, last);
        // A passage is its first listing, its occurrence and its text.
        std::set<std::tuple<std::int64_t, std::int64_t, std::string>> seen;
        while (rows.Step()) {
            std::string text = rows.Bytes(2);
            // A passage seen again in a later listing of the period is kept once, at its first
            // place in listing-id and position order.
            if (!seen.emplace(rows.Int(0), rows.Int(1), text).second)
                continue;
            // Each rejected line keeps the id of the listing it came from.
            if (!split || IsWellFormedPassageLine(text))
                period.passages.push_back(std::move(text));
            else
                period.rejected.push_back({rows.Int(3), std::move(text)});
        }
        return period;
    });
}

std::vector<std::string> TListingArchive::PassagesBetween(const LocalTime& from, const LocalTime& to)
{
    return Period(from, to, false).passages;
}

PeriodPassages TListingArchive::PassagesOfPeriod(const LocalTime& from, const LocalTime& to)
{
    // The days as the user writes them, for the messages below.
    const std::string firstDay = FormatLocalTime(from, "dd/mm/yyyy");
    const std::string lastDay = FormatLocalTime(to, "dd/mm/yyyy");
    // Days are compared as yyyy-mm-dd text, so the times within the days play no part.
    if (FormatLocalTime(from, "yyyy-mm-dd") > FormatLocalTime(to, "yyyy-mm-dd"))
        throw EArchiveReversedPeriod("La p\xE9riode demand\xE9"
                                     "e est \xE0 l'envers : le premier jour (" +
                                     firstDay + ") vient apr\xE8s le dernier (" + lastDay +
                                     "). Donnez le premier jour avant le dernier.");
    PeriodPassages period = Period(from, to, true);
    // A period with no listing read is an error for export; listings that hold no passages still
    // count.
    if (period.listings == 0)
        throw EArchiveEmptyPeriod(
            "Aucune lecture n'est archiv\xE9"
            "e du " +
            firstDay + " au " + lastDay +
            " : il n'y a rien \xE0 exporter. Choisissez des jours o\xF9 des lecteurs ont \xE9t\xE9 "
            "lus (l'historique des lectures les donne).");
    return period;
}

std::optional<ArchivedListing> TListingArchive::ListingContent(std::int64_t id)
{
    return Read<std::optional<ArchivedListing>>(m_path, [&]() -> std::optional<ArchivedListing> {
        if (!Open(OpenMode::ReadOnly))
            return std::nullopt;
        ArchivedListing listing;
        {
            // Same summary columns as Listings. raw and export_lines are read on their own,
            // because the summary only reads raw's length.
            Statement row(m_db, (std::string(kSummaryColumns) + " WHERE id = ?1").c_str());
            row.Bind(1, id);
            if (!row.Step())
                return std::nullopt;
            listing.summary = SummaryOf(row);
        }
        {
            Statement row(m_db, "SELECT raw, export_lines FROM listing WHERE id = ?1");
            row.Bind(1, id);
            if (row.Step()) {
                listing.raw = row.Bytes(0);
                listing.exportedLines = row.Int(1);
            }
        }
        Statement rows(m_db, "SELECT text, passage, occurrence, first_listing FROM line WHERE listing = ?1 "
                             "ORDER BY position");
        rows.Bind(1, id);
        while (rows.Step()) {
            ArchivedLine line;
            line.text = rows.Bytes(0);
            line.passage = rows.Int(1) != 0;
            if (line.passage) {
                line.occurrence = rows.Int(2);
                // A NULL first listing falls back to this listing's own id.
                line.firstListing = rows.IsNull(3) ? id : rows.Int(3);
            }
            listing.lines.push_back(std::move(line));
        }
        return listing;
    });
}

std::vector<ArchivedClearing> TListingArchive::Clearings()
{
    return Read<std::vector<ArchivedClearing>>(m_path, [&] {
        std::vector<ArchivedClearing> clearings;
        if (!Open(OpenMode::ReadOnly))
            return clearings;
        // All clearings of all readers, oldest first.
        Statement rows(m_db, "SELECT id, cleared_at, port, version, after_listing FROM clearing ORDER BY id");
        while (rows.Step()) {
            ArchivedClearing clearing;
            clearing.id = rows.Int(0);
            clearing.clearedAt = ParseStoredTime(rows.Bytes(1));
            clearing.port = rows.Bytes(2);
            clearing.version = rows.Bytes(3);
            clearing.afterListing = rows.Int(4);
            clearings.push_back(std::move(clearing));
        }
        return clearings;
    });
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

namespace {

// The clearing state of a listing as kSummaryColumns gives it (column 9).
constexpr char kClearingOfListing[] =
    "(SELECT c.confirmed FROM clearing c WHERE c.listing = listing.id ORDER BY c.id DESC LIMIT 1)";

// The first byte string after every one that starts with `prefix`; empty
// when there is none (a prefix of 0xFF bytes only).
std::string AfterPrefix(std::string prefix)
{
    // Trailing 0xFF bytes cannot be raised, so they are dropped and the byte before them is raised
    // by one. Example: "AB" gives "AC", and every string starting with "AB" is >= "AB" and < "AC".
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
        prefix.pop_back();
    if (!prefix.empty())
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

std::string TwoDigits(int value)
{
    // Expects 0..99 and gives two digits with a leading zero.
    return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& utf8)
{
    // Plain fields are returned unchanged.
    if (utf8.find_first_of(",\"\r\n") == std::string::npos)
        return utf8;
    std::string quoted = "\"";
    for (const char c : utf8) {
        // A quote inside the field is doubled.
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// Adds up the counts of the summaries given, not of the whole archive.
ListingTotals TotalsOf(const std::vector<ListingSummary>& listings)
{
    ListingTotals totals;
    for (const ListingSummary& listing : listings) {
        ++totals.listings;
        if (listing.complete)
            ++totals.complete;
        totals.passages += listing.passages;
        totals.newPassages += listing.newPassages;
    }
    return totals;
}

PassageFields FieldsOf(const ArchivedPassage& passage)
{
    PassageFields fields;
    // The type name is filled for every passage, well formed or not.
    fields.badgeType = BadgeTypeName(passage.badgeType);
    // A line that is not well formed is kept whole as the badge, and its date and time stay empty.
    if (!IsWellFormedPassageLine(passage.text)) {
        fields.badge = passage.text;
        return fields;
    }
    const int day = TwoDigitsAt(passage.text, 6);
    const int month = TwoDigitsAt(passage.text, 9);
    // The line has a day and a month but no year, so it takes the year the listing was read, less
    // one when the day falls after the read date. Example: read on 5 January, a passage on 28/12
    // is dated the year before.
    int year = passage.readAt.year;
    if (month > passage.readAt.month || (month == passage.readAt.month && day > passage.readAt.day))
        --year;
    fields.date = std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day);
    // The time is hh:mm from the first five characters, and the badge is everything after the
    // 12-character prefix.
    fields.time = passage.text.substr(0, 5);
    fields.badge = passage.text.substr(12);
    return fields;
}

std::string PassagesCsv(const std::vector<ArchivedPassage>& passages)
{
    // A header, then one row per passage, each ended by CRLF. Text fields are converted from
    // Windows-1252 to UTF-8 and quoted when needed.
    std::string csv = "listing,version,date,time,badge,badgeType\r\n";
    for (const ArchivedPassage& passage : passages) {
        const PassageFields fields = FieldsOf(passage);
        csv += std::to_string(passage.listing) + "," + CsvField(Win1252ToUtf8(passage.version)) + "," + fields.date +
               "," + fields.time + "," + CsvField(Win1252ToUtf8(fields.badge)) + "," +
               CsvField(Win1252ToUtf8(fields.badgeType)) + "\r\n";
    }
    return csv;
}

namespace {

// Days since 1970-01-01 of a civil date, and back.
std::int64_t DaysFromCivil(int year, int month, int day)
{
    // Counts in 400-year eras with years starting in March, so the leap day ends a year. Example:
    // for 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4×146097 +
    // 135080 − 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = static_cast<int>(year - era * 400);
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string CivilFromDays(std::int64_t days)
{
    // The inverse of DaysFromCivil: 0 gives "1970-01-01".
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int doe = static_cast<int>(days - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int day = doy - (153 * mp + 2) / 5 + 1;
    const int month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day);
}

} // namespace

PassageChart PassagesPerHour(const std::vector<ArchivedPassage>& passages)
{
    // Each passage's hour, counted from 1970.
    std::vector<std::int64_t> hours;
    // Each passage's hour is counted from 1970 as days × 24 + hour.
    for (const ArchivedPassage& passage : passages) {
        const PassageFields fields = FieldsOf(passage);
        // Lines that are not well formed have no date and are left out of the chart.
        if (fields.date.empty())
            continue;
        const std::int64_t day = DaysFromCivil(std::stoi(fields.date.substr(0, 4)), std::stoi(fields.date.substr(5, 2)),
                                               std::stoi(fields.date.substr(8, 2)));
        hours.push_back(day * 24 + std::stoi(fields.time.substr(0, 2)));
    }
    PassageChart chart;
    if (hours.empty())
        return chart;
    const auto [low, high] = std::minmax_element(hours.begin(), hours.end());
    const std::int64_t first = *low;
    // A span of three days or more switches to one bin per day.
    chart.perDay = *high - first >= 3 * 24;
    const std::int64_t step = chart.perDay ? 24 : 1;
    // Daily bins start at midnight of the first day; hourly bins start at the first passage's
    // hour. Example: passages at hours 10 and 13 of one day give 4 hourly bins, 10:00 to 13:00,
    // with the middle two empty.
    const std::int64_t origin = chart.perDay ? first / 24 * 24 : first;
    const std::size_t count = static_cast<std::size_t>((*high - origin) / step + 1);
    chart.bins.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t hour = origin + static_cast<std::int64_t>(i) * step;
        chart.bins[i].start = CivilFromDays(hour / 24) + (chart.perDay ? "" : " " + TwoDigits(hour % 24) + ":00");
    }
    // Every counted hour falls in a bin, because origin <= every hour <= high.
    for (const std::int64_t hour : hours)
        ++chart.bins[static_cast<std::size_t>((hour - origin) / step)].passages;
    // Where each listing was read, when that falls in the chart.
    std::set<std::int64_t> marked;
    // Each listing is marked once, in the bin of its read time; a listing read outside the chart's
    // span is not marked.
    for (const ArchivedPassage& passage : passages) {
        if (!marked.insert(passage.listing).second)
            continue;
        const LocalTime& at = passage.readAt;
        const std::int64_t hour = DaysFromCivil(at.year, at.month, at.day) * 24 + at.hour;
        if (hour >= origin && (hour - origin) / step < static_cast<std::int64_t>(count))
            chart.bins[static_cast<std::size_t>((hour - origin) / step)].listingsRead.push_back(passage.listing);
    }
    return chart;
}

std::vector<ListingSummary> TListingArchive::FindListings(const ListingFilter& filter)
{
    return Read<std::vector<ListingSummary>>(m_path, [&] {
        std::vector<ListingSummary> listings;
        if (!Open(OpenMode::ReadOnly))
            return listings;
        // ?3 is 1 only when a version is given, so ?4 is compared only then.
        std::string sql =
            std::string(kSummaryColumns) + " WHERE read_at BETWEEN ?1 AND ?2 AND (?3 = 0 OR version = ?4)";
        // The clearing states use the same latest-clearing subquery as the summary's column 8.
        const std::string clearing = kClearingOfListing;
        switch (filter.state) {
        case ListingStateFilter::Any:
            break;
        case ListingStateFilter::Complete:
            sql += " AND complete <> 0";
            break;
        case ListingStateFilter::Incomplete:
            sql += " AND complete = 0";
            break;
        case ListingStateFilter::ClearedConfirmed:
            sql += " AND " + clearing + " = 1";
            break;
        case ListingStateFilter::ClearedNotConfirmed:
            sql += " AND " + clearing + " = 0";
            break;
        case ListingStateFilter::NotCleared:
            sql += " AND " + clearing + " IS NULL";
            break;
        }
        sql += " ORDER BY id";
        {
            Statement rows(m_db, sql.c_str());
            // An unset bound is "0000" or "9999", which sort before and after every stored time.
            rows.BindText(1, filter.from ? PeriodBounds(*filter.from, *filter.from).first : std::string("0000"))
                .BindText(2, filter.to ? PeriodBounds(*filter.to, *filter.to).second : std::string("9999"))
                .Bind(3, filter.version ? 1 : 0)
                .BindBlob(4, filter.version.value_or(std::string()));
            while (rows.Step())
                listings.push_back(SummaryOf(rows));
        }
        AddExportFiles(listings);
        return listings;
    });
}

void TListingArchive::AddExportFiles(std::vector<ListingSummary>& listings)
{
    if (listings.empty())
        return;
    // The pointers into listings stay valid, because the vector is not resized here.
    std::unordered_map<std::int64_t, ListingSummary*> byId;
    for (ListingSummary& listing : listings)
        byId.emplace(listing.id, &listing);
    // Few rows: one per listing exported, read whole.
    Statement rows(m_db, "SELECT listing, path, written_at FROM export_file ORDER BY id");
    while (rows.Step()) {
        const auto found = byId.find(rows.Int(0));
        // Rows for listings outside the list are skipped; the rest are appended to their listing
        // in id order.
        if (found != byId.end())
            found->second->exportFiles.push_back({rows.Bytes(1), ParseStoredTime(rows.Bytes(2))});
    }
}

std::vector<std::string> TListingArchive::Versions()
{
    return Read<std::vector<std::string>>(m_path, [&] {
        std::vector<std::string> versions;
        if (!Open(OpenMode::ReadOnly))
            return versions;
        // Sorted by byte value, each version once.
        Statement rows(m_db, "SELECT DISTINCT version FROM listing ORDER BY version");
        while (rows.Step())
            versions.push_back(rows.Bytes(0));
        return versions;
    });
}

// Runs a passage query whose columns follow kPassageColumns and drops passages already seen, by
// first listing, occurrence and text. Each passage gets its badge type from its listing's
// badge_types bytes.
template <typename BindAction>
std::vector<ArchivedPassage> TListingArchive::PassagesOnce(const std::string& sql, BindAction bind)
{
    return Read<std::vector<ArchivedPassage>>(m_path, [&] {
        std::vector<ArchivedPassage> passages;
        if (!Open(OpenMode::ReadOnly))
            return passages;
        Statement rows(m_db, sql.c_str());
        // Binds the caller's parameters before the first step.
        bind(rows);
        // The badge types of each listing met, read once.
        Statement typesOf(m_db, "SELECT badge_types FROM listing WHERE id = ?1");
        std::unordered_map<std::int64_t, std::string> types;
        // A passage is its first listing, its occurrence and its text.
        std::set<std::tuple<std::int64_t, std::int64_t, std::string>> seen;
        while (rows.Step()) {
            std::string text = rows.Bytes(5);
            if (!seen.emplace(rows.Int(3), rows.Int(4), text).second)
                continue;
            const std::int64_t listing = rows.Int(0);
            auto known = types.find(listing);
            if (known == types.end()) {
                // Reset before and after, so the statement is ready for the next listing; the
                // bytes are copied into the map.
                typesOf.Reset();
                typesOf.Bind(1, listing);
                known = types.emplace(listing, typesOf.Step() ? typesOf.Bytes(0) : std::string()).first;
                typesOf.Reset();
            }
            const std::int64_t position = rows.Int(6);
            // The position indexes the listing's string of one byte per line; a NULL or too-short
            // string gives type 0.
            const std::uint8_t type = position >= 0 && static_cast<std::size_t>(position) < known->second.size()
                                          ? static_cast<std::uint8_t>(known->second[static_cast<std::size_t>(position)])
                                          : std::uint8_t{0};
            passages.push_back({listing, ParseStoredTime(rows.Bytes(1)), rows.Bytes(2), std::move(text), type});
        }
        return passages;
    });
}

namespace {
constexpr char kPassageColumns[] =
    "SELECT m.id, m.read_at, m.version, l.first_listing, l.occurrence, l.text, l.position "
    "FROM listing m JOIN line l ON l.listing = m.id WHERE l.passage = 1 AND ";
} // namespace

std::vector<ArchivedPassage> TListingArchive::PassagesOfListings(const std::vector<std::int64_t>& ids)
{
    // Sorted and deduplicated, so each listing is queried once and in order.
    std::vector<std::int64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<ArchivedPassage> passages;
    if (sorted.empty())
        return passages;
    // Numbers only: written into the statement, one statement whatever their number.
    std::string list;
    // Example: ids {5,2,5} give "2,5".
    for (const std::int64_t id : sorted)
        list += (list.empty() ? "" : ",") + std::to_string(id);
    return PassagesOnce(std::string(kPassageColumns) + "m.id IN (" + list + ") ORDER BY m.id, l.position",
                        [](Statement&) {});
}

std::vector<ArchivedPassage> TListingArchive::PassagesOfDays(const LocalTime& from, const LocalTime& to)
{
    // Named, not bound: a lambda may not capture a structured binding everywhere.
    const auto bounds = PeriodBounds(from, to);
    return PassagesOnce(std::string(kPassageColumns) + "m.read_at BETWEEN ?1 AND ?2 ORDER BY m.id, l.position",
                        [&](Statement& rows) { rows.BindText(1, bounds.first).BindText(2, bounds.second); });
}

std::vector<ArchivedPassage> TListingArchive::FindBadge(const std::string& badge, bool prefix)
{
    // An empty badge finds nothing, rather than every passage.
    if (badge.empty())
        return {};
    // Written as the index line_badge is, so that it is used.
    if (!prefix)
        return PassagesOnce(std::string(kPassageColumns) + "substr(l.text, 13) = ?1 ORDER BY m.id, l.position",
                            [&](Statement& rows) { rows.BindBlob(1, badge); });
    // A prefix search becomes a range over the same expression: from the prefix up to the first
    // string after all those that start with it.
    const std::string after = AfterPrefix(badge);
    // No upper bound exists for a prefix made only of 0xFF bytes, so everything from the prefix on
    // is taken.
    if (after.empty())
        return PassagesOnce(std::string(kPassageColumns) + "substr(l.text, 13) >= ?1 ORDER BY m.id, l.position",
                            [&](Statement& rows) { rows.BindBlob(1, badge); });
    return PassagesOnce(std::string(kPassageColumns) +
                            "substr(l.text, 13) >= ?1 AND substr(l.text, 13) < ?2 ORDER BY m.id, l.position",
                        [&](Statement& rows) { rows.BindBlob(1, badge).BindBlob(2, after); });
}

namespace {

// A random (version 4) UUID in its usual text form.
std::string NewUuid()
{
    // One call to random_device per byte, keeping its low 8 bits.
    std::random_device random;
    unsigned char bytes[16];
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(random() & 0xFF);
    // Sets the version nibble to 4 in byte 6 and the variant bits to binary 10 in byte 8, as
    // random UUIDs require.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of hex digits.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

std::string TListingArchive::ArchiveKey()
{
    return Read<std::string>(m_path, [&] {
        // The key lives in a table of its own, made when first asked for: an
        // archive without it is as readable as before, by this program and
        // by older ones.
        Open(OpenMode::Create);
        // Opening to write means asking for the key creates the archive when it is missing; the
        // write lock makes two programs agree on one key.
        Exec(m_db, "BEGIN IMMEDIATE");
        try {
            Exec(m_db, "CREATE TABLE IF NOT EXISTS archive_key (key TEXT NOT NULL)");
            std::string key;
            {
                Statement row(m_db, "SELECT key FROM archive_key LIMIT 1");
                if (row.Step())
                    key = row.Bytes(0);
            }
            // A missing or empty stored key is replaced by a new one.
            if (key.empty()) {
                key = NewUuid();
                Statement insert(m_db, "INSERT INTO archive_key (key) VALUES (?1)");
                insert.BindText(1, key).Run();
            }
            Exec(m_db, "COMMIT");
            return key;
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    });
}

} // namespace brindor
