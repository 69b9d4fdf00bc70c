#pragma once
// The site's shared archive: the listings of every laptop gathered on a
// PostgreSQL server that the site already runs.
//
// The laptop's own archive (TListingArchive) stays the first and only place
// a listing must reach; the server gets a copy later, when it can be reached
// (`brindor-cli archive push`, or TryPushQuietly after a readout). Nothing
// here is ever waited for by a readout, an export or a clearing.
//
// Keys: a listing is named by its archive's key (a UUID given to each local
// archive file, TListingArchive::ArchiveKey) and its id in that archive; a
// clearing likewise. The server keeps each key once (primary keys, and
// INSERT ... ON CONFLICT DO NOTHING), so pushing twice, after a cut
// connection, or from two programs at once stores each listing once. Each
// batch of listings goes in one transaction with all its lines: a cut
// connection leaves whole listings only, and the next push sends the rest.
//
// Roles: init-server creates two roles without login, which the site's
// administrator grants to the people's own login roles:
// - brindor_technician may add listings, lines and clearings and ask which
//   keys of its own archive the server already has (two SECURITY DEFINER
//   functions); it can read, change or delete nothing else;
// - brindor_officer may read everything.
//
// Passages counted once across laptops: a passage is what the laptop's
// archive decided it is (its reader's first listing that showed it, its
// occurrence in its listing and its text), within that laptop's archive.
// Readers are known by port and version on one laptop only, so the same
// reader read by two laptops without a clearing in between gives its
// passages once per laptop.
//
// Connection: a libpq connection string or URI ("host=/run/postgresql
// dbname=brindor", "service=brindor", "postgresql://host/brindor"); the
// password comes from libpq's own means (~/.pgpass, PGPASSFILE, the service
// file), never from Brindor's files or command line: a connection string
// holding one is refused. TLS is libpq's (sslmode and friends).
//
// Texts: passage lines and raw bytes are kept as bytes (bytea), so what
// comes back is byte for byte what was read; port, version, machine and user
// are text (UTF-8 on the server, Windows-1252 here).

#include "archive/ListingArchive.h"
#include "base/Clock.h"
#include "base/Exceptions.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace brindor {

inline constexpr char kTechnicianRole[] = "brindor_technician";
inline constexpr char kOfficerRole[] = "brindor_officer";
// The schema this program creates; pushing and reading need at least
// kServerSchemaMinimum (later migrations only add to it).
inline constexpr int kServerSchemaVersion = 2;
inline constexpr int kServerSchemaMinimum = 1;

// What went wrong with the server, as a kind; the message says what to do.
enum class ServerFailure {
    NotConfigured,  // no server given (--server, brindor.conf)
    BadConnInfo,    // a connection string that cannot be read, or holding a password
    Unreachable,    // no server answers: down, wrong address, network, time out
    Refused,        // the server answered but refused: user, password, database, certificate
    ConnectionLost, // the connection was cut on the way
    ServerFull,     // the server lacks space or resources (SQLSTATE class 53: disk full...)
    NotInitialised, // no schema, or an older one: init-server is needed
    TooNew,         // the server's schema is newer than this program knows (init-server only)
    Permission,     // the role lacks the privilege
    Busy,           // locks or conflicts with another program, still after retrying
    TimedOut,       // the time given ran out (statement_timeout)
    LocalArchive,   // the laptop's own archive cannot be read
    Other,
};

// What was being done, for the message.
enum class ServerTask { Connect, Init, Push, Read };

class EServerError : public Exception {
public:
    EServerError(ServerFailure kind, std::string message) : Exception(std::move(message)), m_kind(kind) {}
    ServerFailure Kind() const noexcept { return m_kind; }

private:
    ServerFailure m_kind;
};

// The failure kind of a SQLSTATE ("53100" -> ServerFull ...); `connectionBad`:
// the connection is gone (whatever the state says).
ServerFailure FailureOfSqlState(const std::string& sqlState, bool connectionBad);

// The French message for a failure: what happened, that nothing is lost on
// this laptop when it is a push, and what to do. `detail` (the server's own
// words, Windows-1252) is appended when not empty.
std::string ServerFailureMessage(ServerFailure kind, ServerTask task, const std::string& detail = {});

// Who pushes: the machine's host name and the user's login name.
struct PushIdentity {
    std::string machine;
    std::string user;
};
PushIdentity LocalIdentity();

// One listing as the server has it.
struct ServerListing {
    std::string archiveKey;
    std::int64_t localId = 0;
    std::string machine;
    std::string user;
    LocalTime readAt;
    std::string port;
    std::string version;
    bool complete = false;
    std::int32_t passages = 0;
    std::int32_t newPassages = 0;
    std::int64_t rawBytes = 0;
    // The first clearing of its reader noted on its laptop after it was
    // stored: the memory it showed has been cleared since.
    std::optional<LocalTime> clearedAt;
};

// A passage found by its badge.
struct BadgeHit {
    std::string machine;
    LocalTime readAt;
    std::string port;
    std::string line;
};

struct PushResult {
    std::size_t listingsSent = 0;    // listings this push stored
    std::size_t listingsAlready = 0; // listings the server had already
    std::size_t clearingsSent = 0;
    std::size_t linesSent = 0;
};

struct PushOptions {
    // Lines per transaction: a batch holds whole listings, at least one.
    std::size_t batchLines = 50000;
    // Called after each few thousand lines sent (progress; tests cut the
    // connection from here).
    std::function<void(std::size_t linesSent)> onLinesSent;
    // Asked before each batch: false stops the push there (what was sent
    // stays; PushResult says how far it went).
    std::function<bool()> goOn;
};

class TServerArchive {
public:
    // Nothing is connected until Connect.
    explicit TServerArchive(std::string connInfo);
    ~TServerArchive();
    TServerArchive(const TServerArchive&) = delete;
    TServerArchive& operator=(const TServerArchive&) = delete;

    // Connects, giving up after `timeout` (zero: 15 seconds). Throws
    // EServerError (BadConnInfo, Unreachable, Refused...), its message
    // worded for `task`.
    void Connect(std::chrono::milliseconds timeout = std::chrono::milliseconds(0),
                 ServerTask task = ServerTask::Connect);
    bool Connected() const;
    // The server process serving this connection.
    int BackendPid() const;
    // Every later statement is cancelled by the server after `timeout`
    // (zero: never).
    void SetStatementTimeout(std::chrono::milliseconds timeout);

    // The server's schema version; 0 when there is none.
    int SchemaVersion();
    // Creates or upgrades the schema and the two roles, each migration
    // from the server's version up to `upTo` in one transaction (two
    // init-servers at once wait for each other). Needs a role that may
    // create the schema and roles (the database's owner with CREATEROLE).
    // Throws EServerError (TooNew when the server's schema is newer).
    void InitServer(int upTo = kServerSchemaVersion);

    // Sends every listing and clearing of `local` that the server lacks.
    // Throws EServerError; whatever batches were committed before a failure
    // stay on the server, and the next push sends the rest.
    PushResult Push(TListingArchive& local, const PushIdentity& who = LocalIdentity(), const PushOptions& options = {});

    // Every listing of every laptop, oldest reading first.
    std::vector<ServerListing> Listings();
    // The passage lines of the listings read on the days `from` to `to`
    // (date parts, both included), in the order they were read, each
    // passage once (see above).
    std::vector<std::string> PassagesBetween(const LocalTime& from, const LocalTime& to);
    // The passages whose badge text starts with `prefix` (Windows-1252), the
    // newest reading first, at most `limit`.
    std::vector<BadgeHit> SearchBadge(const std::string& prefix, std::size_t limit = 1000);

private:
    class Result;
    Result Run(ServerTask task, const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
    [[noreturn]] void Fail(ServerTask task, const Result& result);
    [[noreturn]] void FailConnection(ServerTask task);
    void RequireSchema(ServerTask task, int minimum);
    void PrepareStaging();
    void SendCopy(const std::string& sql, const std::string& rows, ServerTask task);
    std::size_t PushBatch(const std::string& key, const PushIdentity& who, const std::vector<ArchivedListing>& batch,
                          const PushOptions& options, std::size_t linesBefore);

    std::string m_connInfo;
    pg_conn* m_conn = nullptr;
    bool m_stagingReady = false;
};

// What a quiet attempt did.
struct QuietPushOutcome {
    bool attempted = false;             // a server is configured
    std::optional<ServerFailure> error; // nothing: everything the server lacked was sent
    PushResult result;
    std::string message; // the failure's message, Windows-1252
};

// One attempt to push `local` to `connInfo` that gives up after about
// `budget` (connection, each statement, and no batch started after the
// budget is spent). Never throws. An empty `connInfo` reads the server of
// brindor.conf; none configured gives attempted = false at once.
// `local` is used on the calling thread: call it where the archive object
// lives, or give the archive's path (the second form opens its own
// connection to the file, safe on a thread of its own).
QuietPushOutcome TryPushQuietly(TListingArchive& local, const std::string& connInfo,
                                std::chrono::milliseconds budget = std::chrono::milliseconds(2000)) noexcept;
QuietPushOutcome TryPushQuietly(const std::string& archivePath, const std::string& connInfo,
                                std::chrono::milliseconds budget = std::chrono::milliseconds(2000)) noexcept;

} // namespace brindor
