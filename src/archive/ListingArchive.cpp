#include "archive/ListingArchive.h"

#include "archive/PrivateFile.h"
#include "base/Dialogs.h"
#include "base/FsPath.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "base/Platform.h"
#include "base/Win1252.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace brindor {

namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 1;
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
CREATE INDEX line_passage ON line (text, occurrence, listing) WHERE passage = 1;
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
    std::string reason;
    bool damaged = false;
};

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

ArchiveFailure FailureOf(int code)
{
    const int primary = code & 0xFF;
    return {ReasonOf(code), primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB};
}

void Check(int code)
{
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        throw FailureOf(code);
}

// A prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        const int code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
        if (code != SQLITE_OK) {
            // A table or column missing from a file that claims our format is
            // damage too.
            ArchiveFailure failure = FailureOf(code);
            const std::string message = sqlite3_errmsg(db);
            if ((code & 0xFF) == SQLITE_ERROR && message.rfind("no such", 0) == 0)
                failure = {"sch\xE9ma inattendu : " + message, true};
            throw failure;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::int64_t value)
    {
        Check(sqlite3_bind_int64(m_statement, index, value));
        return *this;
    }
    Statement& BindText(int index, const std::string& value)
    {
        Check(sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& BindBlob(int index, const std::string& value)
    {
        // A zero-length blob, not NULL, for the empty text.
        Check(
            sqlite3_bind_blob64(m_statement, index, value.empty() ? "" : value.data(), value.size(), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& BindNull(int index)
    {
        Check(sqlite3_bind_null(m_statement, index));
        return *this;
    }

    // True while a row is there.
    bool Step()
    {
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
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }

    std::int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool IsNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    std::string Bytes(int column) const
    {
        const void* data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

void Exec(sqlite3* db, const char* sql)
{
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// A passage of a reader: its text and which occurrence of that text within
// its listing it is.
std::string PassageKey(const std::string& text, std::int64_t occurrence)
{
    return text + '\0' + std::to_string(occurrence);
}

// "yyyy-mm-dd hh:nn:ss": sorts as the time does.
std::string StoredTime(const LocalTime& time)
{
    return FormatLocalTime(time, "yyyy-mm-dd hh:nn:ss");
}

LocalTime ParseStoredTime(const std::string& text)
{
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    return MakeLocalTime(year, month, day, hour, minute, second);
}

// Paths are in the file system's encoding (UTF-8); messages in Windows-1252.
std::string Shown(const std::string& path)
{
    return Utf8ToWin1252(path);
}

void Report(const std::string& text)
{
    Dialogs().ShowMessage(text);
}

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
    return summary;
}

constexpr char kSummaryColumns[] =
    "SELECT id, read_at, port, version, complete, length(raw), passages, new_passages FROM listing";

} // namespace

std::string ArchivePath()
{
    return JoinPath(StateDirectory(), kArchiveFileName);
}

TListingArchive::TListingArchive(std::string path) : m_path(std::move(path)) {}

TListingArchive::~TListingArchive()
{
    Close();
}

void TListingArchive::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_writable = false;
}

bool TListingArchive::Open(OpenMode mode)
{
    if (m_db && (mode == OpenMode::ReadOnly || m_writable))
        return true;
    Close();

    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::Create) {
        const std::string folder = FsString(FsPath(m_path).parent_path());
        // The state folder is made readable by the user only, as the debug
        // log's; another folder is created plainly.
        if (FsPath(m_path) == FsPath(ArchivePath()))
            PrepareStateDirectory();
        if (!folder.empty() && !platform::CreateDirectories(folder))
            throw ArchiveFailure{platform::SystemErrorText(errno), false};
        if (const int error = CreatePrivateFile(m_path))
            throw ArchiveFailure{platform::SystemErrorText(error), false};
        flags |= SQLITE_OPEN_CREATE;
    } else if (!platform::FileExists(m_path)) {
        return false;
    }

    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(m_path.c_str(), &db, flags, nullptr);
    if (opened != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw FailureOf(opened);
    }
    m_db = db;
    m_writable = mode == OpenMode::Create;
    try {
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(m_db, 1);
        // Every commit reaches the disk before StoreListing returns.
        Exec(m_db, "PRAGMA synchronous = FULL");
        std::int64_t version = 0;
        {
            Statement pragma(m_db, "PRAGMA user_version");
            if (pragma.Step())
                version = pragma.Int(0);
        }
        if (version > kSchemaVersion)
            throw ArchiveFailure{"archive d'une version plus r\xE9"
                                 "cente du programme",
                                 false};
        if (version == 0 && mode == OpenMode::Create) {
            Exec(m_db, "BEGIN IMMEDIATE");
            try {
                Statement again(m_db, "PRAGMA user_version");
                if (again.Step() && again.Int(0) == 0) {
                    Exec(m_db, kSchema);
                    Exec(m_db, "PRAGMA user_version = 1");
                }
                Exec(m_db, "COMMIT");
            } catch (...) {
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else if (version == 0) {
            // An empty file: nothing archived yet.
            Close();
            return false;
        }
    } catch (...) {
        Close();
        throw;
    }
    return true;
}

template <typename Action> bool TListingArchive::Write(const char* what, Action action)
{
    try {
        Open(OpenMode::Create);
        action();
        return true;
    } catch (const ArchiveFailure& failure) {
        Close();
        if (!failure.damaged) {
            Report(std::string(what) + " dans l'archive \"" + Shown(m_path) + "\" (" + failure.reason +
                   "). V\xE9rifiez que son dossier existe, qu'il est accessible en \xE9"
                   "criture et que le disque n'est pas plein.");
            return false;
        }
    }
    // A damaged archive never stops the work: it is set aside and a new one
    // takes the listing.
    try {
        SetAside();
        Open(OpenMode::Create);
        action();
        return true;
    } catch (const ArchiveFailure& failure) {
        Close();
        Report(std::string(what) + " dans l'archive \"" + Shown(m_path) + "\" (" + failure.reason +
               "). D\xE9placez ce fichier puis recommencez.");
        return false;
    }
}

void TListingArchive::SetAside()
{
    const std::string stem = m_path + ".damaged-" + FormatLocalTime(Clock().Now(), "yyyymmdd-hhnnss");
    std::string aside = stem;
    std::error_code ec;
    for (int n = 2; fs::exists(FsPath(aside), ec) || fs::exists(FsPath(aside + "-journal"), ec); ++n)
        aside = stem + "-" + std::to_string(n);
    fs::rename(FsPath(m_path), FsPath(aside), ec);
    if (ec)
        throw ArchiveFailure{
            "fichier endommag\xE9 impossible \xE0 d\xE9placer : " + platform::SystemErrorText(ec.value()), false};
    // The journal belongs to the damaged file: left behind, it would be
    // played into the new archive.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (fs::exists(FsPath(m_path + suffix), ec))
            fs::rename(FsPath(m_path + suffix), FsPath(aside + suffix), ec);
    }
    Report("L'archive des lectures \"" + Shown(m_path) +
           "\" est endommag\xE9"
           "e. Elle est mise de c\xF4t\xE9 sous \"" +
           Shown(aside) +
           "\" (gardez ce fichier pour le support) et une nouvelle archive est commenc\xE9"
           "e.");
}

std::optional<std::int64_t> TListingArchive::StoreListing(const ListingRecord& record,
                                                          const std::function<void()>& keepAlive)
{
    std::int64_t id = 0;
    if (!Write("La lecture n'a pas pu \xEAtre enregistr\xE9"
               "e",
               [&] { id = Store(record, keepAlive); }))
        return std::nullopt;
    return id;
}

std::int64_t TListingArchive::Store(const ListingRecord& record, const std::function<void()>& keepAlive)
{
    Exec(m_db, "BEGIN IMMEDIATE");
    try {
        std::int64_t afterClearing = 0;
        {
            Statement clearing(m_db, "SELECT COALESCE(MAX(after_listing), 0) FROM clearing "
                                     "WHERE port = ?1 AND version = ?2");
            clearing.BindText(1, record.port).BindBlob(2, record.version);
            if (clearing.Step())
                afterClearing = clearing.Int(0);
        }

        std::int64_t id = 0;
        {
            Statement insert(m_db, "INSERT INTO listing (read_at, port, version, complete, raw, line_count, "
                                   "export_lines, passages, new_passages) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)");
            insert.BindText(1, StoredTime(record.readAt))
                .BindText(2, record.port)
                .BindBlob(3, record.version)
                .Bind(4, record.complete ? 1 : 0)
                .BindBlob(5, record.raw)
                .Bind(6, static_cast<std::int64_t>(record.lines.size()))
                .Bind(7, static_cast<std::int64_t>(std::min(record.exportedLines, record.lines.size())))
                .Bind(8, static_cast<std::int64_t>(record.passageLines.size()));
            insert.Run();
            id = sqlite3_last_insert_rowid(m_db);
        }

        // For each passage of the same reader since its last clearing (text and
        // occurrence), the earliest listing that showed it: read in one pass,
        // earliest listing first, rather than looked up passage by passage.
        std::unordered_map<std::string, std::int64_t> earliest;
        {
            Statement earlier(m_db, "SELECT l.text, l.occurrence, l.first_listing FROM line l "
                                    "JOIN listing m ON m.id = l.listing WHERE l.passage = 1 AND l.listing > ?1 "
                                    "AND l.listing < ?2 AND m.port = ?3 AND m.version = ?4 ORDER BY l.listing");
            earlier.Bind(1, afterClearing).Bind(2, id).BindText(3, record.port).BindBlob(4, record.version);
            for (std::size_t row = 1; earlier.Step(); ++row) {
                earliest.emplace(PassageKey(earlier.Bytes(0), earlier.Int(1)), earlier.Int(2));
                if (keepAlive && row % 2048 == 0)
                    keepAlive();
            }
        }
        Statement line(m_db, "INSERT INTO line (listing, position, text, passage, occurrence, first_listing) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        std::unordered_map<std::string, std::int64_t> occurrences;
        std::size_t nextPassage = 0;
        std::int64_t newPassages = 0;
        for (std::size_t position = 0; position < record.lines.size(); ++position) {
            if (keepAlive && position % 2048 == 2047)
                keepAlive();
            const std::string& text = record.lines[position];
            line.Reset();
            line.Bind(1, id).Bind(2, static_cast<std::int64_t>(position)).BindBlob(3, text);
            while (nextPassage < record.passageLines.size() && record.passageLines[nextPassage] < position)
                ++nextPassage;
            const bool passage =
                nextPassage < record.passageLines.size() && record.passageLines[nextPassage] == position;
            if (passage) {
                const std::int64_t occurrence = ++occurrences[text];
                const auto found = earliest.find(PassageKey(text, occurrence));
                const std::int64_t first = found != earliest.end() ? found->second : id;
                if (first == id)
                    ++newPassages;
                line.Bind(4, 1).Bind(5, occurrence).Bind(6, first);
            } else {
                line.Bind(4, 0).BindNull(5).BindNull(6);
            }
            line.Run();
        }
        Statement update(m_db, "UPDATE listing SET new_passages = ?1 WHERE id = ?2");
        update.Bind(1, newPassages).Bind(2, id).Run();
        Exec(m_db, "COMMIT");
        return id;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool TListingArchive::RecordClearing(const std::string& port, const std::string& version, const LocalTime& at)
{
    return Write("Le vidage du lecteur n'a pas pu \xEAtre not\xE9", [&] {
        Statement insert(m_db, "INSERT INTO clearing (cleared_at, port, version, after_listing) "
                               "VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(id), 0) FROM listing))");
        insert.BindText(1, StoredTime(at)).BindText(2, port).BindBlob(3, version).Run();
    });
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

namespace {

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
        if (!Open(OpenMode::ReadOnly))
            return listings;
        Statement rows(m_db, (std::string(kSummaryColumns) + " ORDER BY id").c_str());
        while (rows.Step())
            listings.push_back(SummaryOf(rows));
        return listings;
    });
}

std::optional<ListingSummary> TListingArchive::Listing(std::int64_t id)
{
    return Read<std::optional<ListingSummary>>(m_path, [&]() -> std::optional<ListingSummary> {
        if (!Open(OpenMode::ReadOnly))
            return std::nullopt;
        Statement row(m_db, (std::string(kSummaryColumns) + " WHERE id = ?1").c_str());
        row.Bind(1, id);
        if (!row.Step())
            return std::nullopt;
        return SummaryOf(row);
    });
}

std::vector<std::string> TListingArchive::LinesOf(std::int64_t id, bool exportedOnly)
{
    return Read<std::vector<std::string>>(m_path, [&] {
        std::vector<std::string> lines;
        if (!Open(OpenMode::ReadOnly))
            return lines;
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
        return row.Step() ? row.Bytes(0) : std::string();
    });
}

std::vector<std::string> TListingArchive::PassagesBetween(const LocalTime& from, const LocalTime& to)
{
    return Read<std::vector<std::string>>(m_path, [&] {
        std::vector<std::string> passages;
        if (!Open(OpenMode::ReadOnly))
            return passages;
        Statement rows(m_db, "SELECT l.first_listing, l.occurrence, l.text FROM listing m "
                             "JOIN line l ON l.listing = m.id WHERE l.passage = 1 AND m.read_at BETWEEN ?1 AND ?2 "
                             "ORDER BY m.id, l.position");
        rows.BindText(1, FormatLocalTime(from, "yyyy-mm-dd") + " 00:00:00")
            .BindText(2, FormatLocalTime(to, "yyyy-mm-dd") + " 23:59:59");
        // A passage is its first listing, its occurrence and its text.
        std::set<std::tuple<std::int64_t, std::int64_t, std::string>> seen;
        while (rows.Step()) {
            std::string text = rows.Bytes(2);
            if (seen.emplace(rows.Int(0), rows.Int(1), text).second)
                passages.push_back(std::move(text));
        }
        return passages;
    });
}

} // namespace brindor
