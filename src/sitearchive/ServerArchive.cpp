/*
 * Sends the listings and clearings of a local archive to a PostgreSQL server through libpq, reads
 * them back for search and export, and turns every server failure into a ServerFailure kind with a
 * French message for the operator. Every query goes through Run, which connects on first use and
 * hands any unsuccessful result to Fail, which classifies it by SQLSTATE and throws EServerError.
 * Push asks the server which local ids it already holds and sends the rest in batches. Each batch
 * is one transaction: a COPY into staging tables followed by kMoveStaged. The clearings then go
 * the same way. TryPushQuietly wraps a push in a time budget, never throws, and reports every
 * failure in a QuietPushOutcome.
 */
#include "sitearchive/ServerArchive.h"

#include "base/Win1252.h"
#include "sitearchive/ServerSchema.h"
#include "sitearchive/SiteConfig.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace brindor {

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

ServerFailure FailureOfSqlState(const std::string& sqlState, bool connectionBad)
{
    // A broken connection outweighs whatever SQLSTATE the result carries.
    if (connectionBad)
        return ServerFailure::ConnectionLost;
    // The first two characters of a SQLSTATE are its class. Class 08 is a connection exception, 53
    // is insufficient resources and 28 is invalid authorisation.
    const std::string kind = sqlState.substr(0, 2);
    // 57P01 to 57P03 mean the server is shutting down or not yet accepting connections. Like a
    // dropped link, these are cured by trying again later.
    if (kind == "08" || sqlState == "57P01" || sqlState == "57P02" || sqlState == "57P03")
        return ServerFailure::ConnectionLost;
    if (kind == "53")
        return ServerFailure::ServerFull;
    if (kind == "28")
        return ServerFailure::Refused;
    if (sqlState == "42501")
        return ServerFailure::Permission;
    // A missing schema, table, function or column means the server lacks the schema these queries
    // use.
    if (sqlState == "3F000" || sqlState == "42P01" || sqlState == "42883" || sqlState == "42703")
        return ServerFailure::NotInitialised;
    // Serialisation failure, deadlock and lock not available all mean the step lost a race. Push
    // retries Busy steps through withRetries.
    if (sqlState == "40001" || sqlState == "40P01" || sqlState == "55P03")
        return ServerFailure::Busy;
    // 57014 is a cancelled query. This is how a statement_timeout set by SetStatementTimeout shows
    // up.
    if (sqlState == "57014")
        return ServerFailure::TimedOut;
    return ServerFailure::Other;
}

std::string ServerFailureMessage(ServerFailure kind, ServerTask task, const std::string& detail)
{
    // Only a push gets the sentence saying that the local archive still holds everything, and the
    // hint to rerun the push command. Init and read tasks get neither.
    const bool push = task == ServerTask::Push;
    const std::string safe = push ? " Rien n'est perdu sur ce poste : ses lectures restent dans son archive et le "
                                    "prochain envoi ach\xE8vera le travail."
                                  : std::string();
    const std::string again = push ? " Puis relancez \xAB brindor-cli archive push \xBB." : std::string();
    std::string text;
    switch (kind) {
    case ServerFailure::NotConfigured:
        text = "Aucun serveur d'archive n'est indiqu\xE9 : donnez --server CHA\xCENE (par exemple --server "
               "\"host=serveur dbname=brindor\" ou --server service=brindor) ou \xE9"
               "crivez server=CHA\xCENE dans le fichier brindor.conf du dossier des r\xE9glages.";
        break;
    case ServerFailure::BadConnInfo:
        text = "La cha\xEEne de connexion au serveur est invalide. \xC9"
               "crivez-la comme PostgreSQL l'attend : \"host=serveur dbname=brindor\", \"service=brindor\" ou "
               "\"postgresql://serveur/brindor\".";
        break;
    case ServerFailure::Unreachable:
        text = "Le serveur d'archive ne r\xE9pond pas (arr\xEAt\xE9, adresse erron\xE9"
               "e ou r\xE9seau absent)." +
               safe + " V\xE9rifiez le r\xE9seau et l'adresse du serveur (--server ou brindor.conf)." + again;
        break;
    case ServerFailure::Refused:
        text = "Le serveur d'archive a refus\xE9 la connexion (utilisateur, mot de passe, base ou certificat)." + safe +
               " V\xE9rifiez l'utilisateur et le nom de la base dans la cha\xEEne de connexion et le mot de passe "
               "dans ~/.pgpass (mode 0600)." +
               again;
        break;
    case ServerFailure::ConnectionLost:
        // For a push, the text can promise that nothing sent is half-stored, because each batch
        // and the clearings each go in a single transaction.
        text = "La connexion au serveur d'archive a \xE9t\xE9 coup\xE9"
               "e." +
               (push ? " Les lectures d\xE9j\xE0 envoy\xE9"
                       "es sont gard\xE9"
                       "es enti\xE8res, aucune n'est \xE0 moiti\xE9 sur le serveur." +
                           safe + " V\xE9rifiez le r\xE9seau." + again
                     : std::string(" V\xE9rifiez le r\xE9seau puis recommencez."));
        break;
    case ServerFailure::ServerFull:
        text = "Le serveur d'archive manque de place ou de ressources (disque plein)." + safe +
               " Pr\xE9venez l'administrateur du serveur." + again;
        break;
    case ServerFailure::NotInitialised:
        text = "Le serveur n'a pas encore le sch\xE9ma de l'archive Brindor, ou un sch\xE9ma trop ancien." + safe +
               " L'administrateur doit lancer \xAB brindor-cli archive init-server \xBB.";
        break;
    case ServerFailure::TooNew:
        text = "Le sch\xE9ma de l'archive sur le serveur vient d'une version plus r\xE9"
               "cente de Brindor : mettez ce programme \xE0 jour.";
        break;
    case ServerFailure::Permission:
        // The same Permission kind needs a different role per task: init needs the database owner,
        // read needs the officer role, and anything else is taken as a push.
        text = task == ServerTask::Init
                   ? std::string("Ce r\xF4le ne peut pas cr\xE9"
                                 "er le sch\xE9ma ou les r\xF4les de l'archive : lancez init-server avec le "
                                 "propri\xE9taire de la base, qui doit pouvoir cr\xE9"
                                 "er des r\xF4les (CREATEROLE).")
               : task == ServerTask::Read
                   ? std::string("Ce r\xF4le ne peut pas lire l'archive du serveur : la lecture est r\xE9serv\xE9"
                                 "e au r\xF4le brindor_officer, que l'administrateur du serveur doit vous donner.")
                   : "Ce r\xF4le ne peut pas envoyer de lectures au serveur." + safe +
                         " L'administrateur du serveur doit vous donner le r\xF4le brindor_technician.";
        break;
    case ServerFailure::Busy:
        text = "Le serveur d'archive est occup\xE9 par un autre envoi." + safe + " Recommencez dans un instant.";
        break;
    case ServerFailure::TimedOut:
        text = "Le serveur d'archive n'a pas r\xE9pondu \xE0 temps." + safe +
               " Recommencez quand le r\xE9seau sera plus rapide." + again;
        break;
    case ServerFailure::LocalArchive:
        text = "L'archive des lectures de ce poste ne peut pas \xEAtre lue : rien n'a \xE9t\xE9 envoy\xE9.";
        break;
    case ServerFailure::Other:
        text = "Le serveur d'archive a signal\xE9 une erreur." + safe +
               " Recommencez ; si l'erreur revient, "
               "transmettez ce message \xE0 "
               "l'administrateur du serveur.";
        break;
    }
    // The server's or libpq's own words, when there are any, go in brackets at the end.
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

// The machine name comes from gethostname and the user from the password entry of the effective
// uid. If either is unavailable, "?" or the numeric uid is used instead.
PushIdentity LocalIdentity()
{
    PushIdentity who;
    char host[256] = {};
    // Passing sizeof host - 1 keeps the last byte zero, so the name stays terminated even if
    // gethostname truncates it.
    if (::gethostname(host, sizeof host - 1) == 0)
        who.machine = host;
    if (const passwd* user = ::getpwuid(::geteuid()))
        who.user = user->pw_name;
    if (who.machine.empty())
        who.machine = "?";
    if (who.user.empty())
        who.user = std::to_string(::geteuid());
    return who;
}

// ---------------------------------------------------------------------------
// Texts and values on the wire
// ---------------------------------------------------------------------------

namespace {

// A step that loses a lock race is tried at most three times in all, with waits of 100 ms and then
// 200 ms between attempts.
constexpr int kBusyRetries = 3;
// Connect uses this when it is given no positive timeout. In that case no tcp_user_timeout is set
// either.
constexpr std::chrono::milliseconds kDefaultConnectTimeout(15000);

// The server's words, for the end of a message.
std::string Detail(const char* message)
{
    // Server messages arrive in UTF-8, as client_encoding asks, and are turned into Windows-1252
    // like the French texts. Trailing newlines and spaces are dropped, and inner tabs and newlines
    // become spaces, so the detail stays on one line.
    std::string text = message ? Utf8ToWin1252(message) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\t')
            c = ' ';
    return text;
}

bool IsValidUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. For example, 0xC3 >> 5 is 6, so it gives 2. Any other lead byte,
        // including a stray continuation byte, makes the whole text invalid.
        const std::size_t length = byte < 0x80           ? 1
                                   : (byte >> 5) == 0x6  ? 2
                                   : (byte >> 4) == 0xE  ? 3
                                   : (byte >> 3) == 0x1E ? 4
                                                         : 0;
        // A sequence that would run past the end of the text is invalid too.
        if (length == 0 || i + length > text.size())
            return false;
        // Each following byte must be a continuation byte, 10xxxxxx.
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// A system text (UTF-8 as a rule) as the server's text: bytes that are not
// UTF-8 read as Windows-1252; no NUL.
std::string SystemText(const std::string& text)
{
    // Text that is already valid UTF-8 passes unchanged. Otherwise every byte is read as
    // Windows-1252. NUL, which a server text cannot hold, becomes '?'.
    std::string utf8 = IsValidUtf8(text) ? text : Win1252ToUtf8(text);
    std::replace(utf8.begin(), utf8.end(), '\0', '?');
    return utf8;
}

// A Windows-1252 text as the server's text.
std::string ServerText(const std::string& win1252)
{
    std::string utf8 = Win1252ToUtf8(win1252);
    std::replace(utf8.begin(), utf8.end(), '\0', '?');
    return utf8;
}

// COPY's text format: a field with its backslash, tab and line breaks
// escaped.
void AppendField(std::string& row, const std::string& value)
{
    // A raw backslash, tab or line break would be read by COPY as an escape, a column break or a
    // row break. For example, a\tb is written as a, backslash, t, b.
    for (const char c : value) {
        switch (c) {
        case '\\':
            row += "\\\\";
            break;
        case '\t':
            row += "\\t";
            break;
        case '\n':
            row += "\\n";
            break;
        case '\r':
            row += "\\r";
            break;
        default:
            row += c;
        }
    }
}

// A bytea field in COPY's text format: \\x and the bytes in hexadecimal.
void AppendBytes(std::string& row, const std::string& bytes)
{
    // Each byte gives two lower-case hex digits after a doubled backslash and x. COPY turns the
    // doubled backslash into the single one that bytea's hex input expects. For example, the bytes
    // 0x41 0x42 become \\x4142 in the row.
    static const char digits[] = "0123456789abcdef";
    row += "\\\\x";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        row += digits[byte >> 4];
        row += digits[byte & 0x0F];
    }
}

// A bytea value as the server gives it in text results ("\x4142...").
std::string FromHex(const char* text, int length)
{
    std::string bytes;
    // A value that does not start with \x is not hex output, and it gives empty bytes.
    if (length < 2 || text[0] != '\\' || text[1] != 'x')
        return bytes;
    // Digits map directly. For letters, (c | 0x20) lowers the case first, so 'A' to 'F' and 'a' to
    // 'f' both give 10 to 15.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    bytes.reserve(static_cast<std::size_t>(length - 2) / 2);
    // The loop stops while a full pair remains, so a lone trailing digit is dropped.
    for (int i = 2; i + 1 < length; i += 2)
        bytes += static_cast<char>((nibble(text[i]) << 4) | nibble(text[i + 1]));
    return bytes;
}

std::string StoredTime(const LocalTime& time)
{
    // The same text ParseTime reads back, and the form kTimeFormat makes the server produce.
    return FormatLocalTime(time, "yyyy-mm-dd hh:nn:ss");
}

LocalTime ParseTime(const char* text)
{
    // Fields that sscanf cannot read keep these values. An empty text gives 2000-01-01 00:00:00,
    // and a cut-off one gives a partly filled time.
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    return MakeLocalTime(year, month, day, hour, minute, second);
}

// The to_char pattern, quotes included, spliced into queries so the server returns times as
// yyyy-mm-dd hh:nn:ss for ParseTime.
constexpr char kTimeFormat[] = "'YYYY-MM-DD HH24:MI:SS'";

} // namespace

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

class TServerArchive::Result {
public:
    // Result owns its PGresult and clears it exactly once. A move nulls the source, so the
    // moved-from destructor clears nothing.
    explicit Result(PGresult* result) : m_result(result) {}
    ~Result() { PQclear(m_result); }
    Result(Result&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
    Result& operator=(Result&&) = delete;
    Result(const Result&) = delete;

    PGresult* Get() const { return m_result; }
    bool Ok() const
    {
        const ExecStatusType status = PQresultStatus(m_result);
        // PGRES_COPY_IN counts as success because Run starting a COPY FROM STDIN gets that status.
        // SendCopy and PushBatch then stream the data.
        return m_result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN);
    }
    int Rows() const { return PQntuples(m_result); }
    bool IsNull(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }
    const char* Text(int row, int column) const { return PQgetvalue(m_result, row, column); }
    std::string String(int row, int column) const
    {
        return std::string(Text(row, column), static_cast<std::size_t>(PQgetlength(m_result, row, column)));
    }
    // Integer columns arrive as decimal text. A NULL column reads as an empty text, which gives 0.
    std::int64_t Int(int row, int column) const { return std::strtoll(Text(row, column), nullptr, 10); }
    // PostgreSQL's text output of a boolean is 't' or 'f'.
    bool Bool(int row, int column) const { return Text(row, column)[0] == 't'; }
    std::string Bytes(int row, int column) const
    {
        return FromHex(Text(row, column), PQgetlength(m_result, row, column));
    }
    std::string SqlState() const
    {
        // Empty when there is no result or no SQLSTATE. FailureOfSqlState then gives Other, unless
        // the connection is bad.
        const char* state = m_result ? PQresultErrorField(m_result, PG_DIAG_SQLSTATE) : nullptr;
        return state ? state : "";
    }
    std::string ErrorText() const
    {
        const char* primary = m_result ? PQresultErrorField(m_result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        return Detail(primary);
    }

private:
    PGresult* m_result;
};

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

TServerArchive::TServerArchive(std::string connInfo) : m_connInfo(std::move(connInfo)) {}

TServerArchive::~TServerArchive()
{
    if (m_conn)
        PQfinish(m_conn);
}

bool TServerArchive::Connected() const
{
    // A connection that libpq has marked bad counts as not connected, even though m_conn is still
    // set.
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

int TServerArchive::BackendPid() const
{
    // Gives 0 when there is no connection.
    return m_conn ? PQbackendPID(m_conn) : 0;
}

void TServerArchive::Connect(std::chrono::milliseconds timeout, ServerTask task)
{
    CheckConnInfo(m_connInfo);
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
    // Staging is prepared per connection. After a reconnect, PrepareStaging runs kStagingTables
    // again.
    m_stagingReady = false;

    // The connection string first (expanded), then what Brindor sets; a
    // fallback name leaves the site's own application_name alone.
    std::vector<const char*> keys{"dbname", "fallback_application_name", "client_encoding"};
    // The whole connection string goes in as dbname. With expand_dbname set to 1 below, libpq
    // expands it into its own keys, and the keys after it override what it sets.
    std::vector<const char*> values{m_connInfo.c_str(), "brindor", "UTF8"};
    std::string userTimeout;
    if (timeout.count() > 0) {
        // A network that goes silent mid-way does not hold a quick attempt
        // for long either.
        userTimeout = std::to_string(timeout.count());
        // tcp_user_timeout is in milliseconds. The same number bounds the whole connection attempt
        // below.
        keys.push_back("tcp_user_timeout");
        values.push_back(userTimeout.c_str());
    } else {
        // Without a timeout the attempt still gets 15 seconds, but the TCP connection gets no user
        // timeout.
        timeout = kDefaultConnectTimeout;
    }
    // libpq reads both arrays up to a null entry.
    keys.push_back(nullptr);
    values.push_back(nullptr);

    // Connecting step by step, libpq leaves the time limit to its caller.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    m_conn = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!m_conn)
        throw EServerError(ServerFailure::Other,
                           ServerFailureMessage(ServerFailure::Other, task, "m\xE9moire insuffisante"));
    // Whether some server took the connection: a failure after that is a
    // refusal, before it the server could not be reached.
    bool answered = false;
    // Polling starts as if libpq had asked to write, the documented first state after
    // PQconnectStartParams.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(m_conn) != CONNECTION_BAD && polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
        // Waits on the socket in the direction libpq last asked for.
        pollfd descriptor{PQsocket(m_conn), static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the deadline passes, the attempt ends as Unreachable, whether or not a server had
        // already answered.
        if (left.count() <= 0) {
            PQfinish(m_conn);
            m_conn = nullptr;
            throw EServerError(
                ServerFailure::Unreachable,
                ServerFailureMessage(ServerFailure::Unreachable, task, "pas de r\xE9ponse dans le temps imparti"));
        }
        const int wait = static_cast<int>(left.count());
        // A poll error other than EINTR leaves the loop. The status check after the loop then
        // reports the failure.
        if (descriptor.fd >= 0 && ::poll(&descriptor, 1, wait) < 0 && errno != EINTR)
            break;
        // A timeout or an interrupted wait leaves revents at zero. The loop then goes round again,
        // and the deadline check ends it when time is up.
        if (descriptor.fd >= 0 && descriptor.revents == 0)
            continue;
        polling = PQconnectPoll(m_conn);
        switch (PQstatus(m_conn)) {
        // Each of these states means a server took the connection. A failure from now on is
        // classified as Refused rather than Unreachable.
        case CONNECTION_MADE:
        case CONNECTION_AWAITING_RESPONSE:
        case CONNECTION_AUTH_OK:
        case CONNECTION_SETENV:
        case CONNECTION_CHECK_WRITABLE:
        case CONNECTION_CONSUME:
        case CONNECTION_CHECK_TARGET:
        case CONNECTION_CHECK_STANDBY:
        case CONNECTION_OK:
            answered = true;
            break;
        default:
            break;
        }
    }
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // A server that wanted a password no means gave is a refusal too.
        const ServerFailure kind =
            answered || PQconnectionNeedsPassword(m_conn) ? ServerFailure::Refused : ServerFailure::Unreachable;
        const std::string detail = Detail(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        m_conn = nullptr;
        throw EServerError(kind, ServerFailureMessage(kind, task, detail));
    }
    // An empty notice processor keeps server notices, such as those from the schema scripts, off
    // stderr.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
}

void TServerArchive::SetStatementTimeout(std::chrono::milliseconds timeout)
{
    // Sets the session-wide statement_timeout in milliseconds; is_local false keeps it beyond the
    // current transaction. A negative time is clamped to 0, which PostgreSQL takes as no limit.
    Run(ServerTask::Connect, "SELECT set_config('statement_timeout', $1, false)",
        {std::to_string(std::max<long long>(0, timeout.count()))});
}

void TServerArchive::FailConnection(ServerTask task)
{
    // With no connection at all, the failure is a lost connection, without libpq's text.
    if (!m_conn)
        throw EServerError(ServerFailure::ConnectionLost, ServerFailureMessage(ServerFailure::ConnectionLost, task));
    // A bad connection is ConnectionLost. Otherwise the copy was refused for some other reason,
    // and libpq's message is the detail.
    const bool bad = PQstatus(m_conn) == CONNECTION_BAD;
    const ServerFailure kind = bad ? ServerFailure::ConnectionLost : ServerFailure::Other;
    throw EServerError(kind, ServerFailureMessage(kind, task, Detail(PQerrorMessage(m_conn))));
}

void TServerArchive::Fail(ServerTask task, const Result& result)
{
    const bool bad = !m_conn || PQstatus(m_conn) == CONNECTION_BAD;
    // A null result, which PQexec returns when the connection is gone or memory ran out, is
    // classified like a broken connection.
    const ServerFailure kind = FailureOfSqlState(result.SqlState(), bad || !result.Get());
    std::string detail = result.Get() ? result.ErrorText() : std::string();
    // If the result gives no primary message, the connection's own error text is used instead.
    if (detail.empty() && m_conn)
        detail = Detail(PQerrorMessage(m_conn));
    throw EServerError(kind, ServerFailureMessage(kind, task, detail));
}

TServerArchive::Result TServerArchive::Run(ServerTask task, const std::string& sql,
                                           const std::vector<std::optional<std::string>>& params)
{
    // Connects on first use, so any query can be the one that opens the session.
    if (!m_conn)
        Connect();
    std::vector<const char*> values;
    // std::nullopt becomes a null pointer, which PQexecParams sends as SQL NULL. Every other
    // parameter is sent as text.
    for (const std::optional<std::string>& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    // Without parameters PQexec is used, which accepts several statements in one string, as the
    // schema scripts and transaction commands need. With parameters PQexecParams runs exactly one
    // statement.
    Result result(params.empty() ? PQexec(m_conn, sql.c_str())
                                 : PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                values.data(), nullptr, nullptr, 0));
    if (!result.Ok())
        Fail(task, result);
    return result;
}

void TServerArchive::SendCopy(const std::string& sql, const std::string& rows, ServerTask task)
{
    // Run returns the COPY_IN result for the COPY statement, and it is cleared at once. The server
    // then waits for data on this connection.
    Run(task, sql);
    // PQputCopyData and PQputCopyEnd return 1 once the data or the end is queued. Anything else is
    // handled as a connection failure.
    if (PQputCopyData(m_conn, rows.data(), static_cast<int>(rows.size())) != 1)
        FailConnection(task);
    if (PQputCopyEnd(m_conn, nullptr) != 1)
        FailConnection(task);
    // libpq needs PQgetResult called until it returns null before the connection takes another
    // command.
    Result result(PQgetResult(m_conn));
    // Drain: the COPY gives one result, then nothing.
    while (PGresult* more = PQgetResult(m_conn))
        PQclear(more);
    if (!result.Ok())
        Fail(task, result);
}

// ---------------------------------------------------------------------------
// Schema
// ---------------------------------------------------------------------------

int TServerArchive::SchemaVersion()
{
    // to_regclass gives NULL rather than an error for an absent table. A server without the schema
    // therefore reads as version 0, not as a failure.
    const Result exists = Run(ServerTask::Read, "SELECT to_regclass('brindor.schema_version') IS NOT NULL");
    if (!exists.Bool(0, 0))
        return 0;
    // An empty version table also gives 0.
    const Result version = Run(ServerTask::Read, "SELECT COALESCE(max(version), 0) FROM brindor.schema_version");
    return static_cast<int>(version.Int(0, 0));
}

void TServerArchive::RequireSchema(ServerTask task, int minimum)
{
    // Read, push and badge search each name the lowest version their queries need. Anything older
    // is NotInitialised.
    if (SchemaVersion() < minimum)
        throw EServerError(ServerFailure::NotInitialised, ServerFailureMessage(ServerFailure::NotInitialised, task));
}

void TServerArchive::InitServer(int upTo)
{
    // For example, 0 becomes 1, and a number beyond kServerSchemaVersion becomes
    // kServerSchemaVersion.
    upTo = std::clamp(upTo, 1, kServerSchemaVersion);
    // One transaction for the whole run. A migration that fails undoes the others, and
    // schema_version never records a version whose migration did not commit.
    Run(ServerTask::Init, "BEGIN");
    try {
        // Two init-servers at once: the second waits, then finds the work done.
        Run(ServerTask::Init, "SELECT pg_advisory_xact_lock(4242, 24)");
        // The prologue runs inside the locked transaction, before schema_version is read.
        Run(ServerTask::Init, server_schema::kPrologue);
        const Result current = Run(ServerTask::Init, "SELECT COALESCE(max(version), 0) FROM brindor.schema_version");
        const int version = static_cast<int>(current.Int(0, 0));
        // A schema newer than this program knows is left untouched.
        if (version > kServerSchemaVersion)
            throw EServerError(ServerFailure::TooNew, ServerFailureMessage(ServerFailure::TooNew, ServerTask::Init));
        // For example, with version 2 on the server and upTo 4, migrations 3 and 4 run, each
        // followed by its own version row.
        for (int next = version + 1; next <= upTo; ++next) {
            Run(ServerTask::Init, server_schema::Migration(next));
            Run(ServerTask::Init, "INSERT INTO brindor.schema_version (version) VALUES ($1)", {std::to_string(next)});
        }
        Run(ServerTask::Init, "COMMIT");
    } catch (...) {
        // ROLLBACK is only sent on a live connection. When the connection is lost, the server
        // drops the open transaction itself.
        if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
            PQclear(PQexec(m_conn, "ROLLBACK"));
        // The original EServerError, not anything from the rollback, reaches the caller.
        throw;
    }
}

// ---------------------------------------------------------------------------
// Push
// ---------------------------------------------------------------------------

void TServerArchive::PrepareStaging()
{
    // The staging statements run once per connection; Connect clears the flag.
    if (m_stagingReady)
        return;
    Run(ServerTask::Push, server_schema::kStagingTables);
    m_stagingReady = true;
}

std::size_t TServerArchive::PushBatch(const std::string& key, const PushIdentity& who,
                                      const std::vector<ArchivedListing>& batch, const PushOptions& options,
                                      std::size_t linesBefore)
{
    // Machine and user are converted once for the whole batch.
    const std::string machine = SystemText(who.machine);
    const std::string user = SystemText(who.user);
    std::string listings;
    for (const ArchivedListing& listing : batch) {
        const ListingSummary& s = listing.summary;
        // One COPY row per listing: key, id, machine, user, read time, port, version, complete
        // flag, raw bytes, line count, exported lines, passages and new passages. This order must
        // follow the column list of kCopyListings.
        listings += key + '\t' + std::to_string(s.id) + '\t';
        AppendField(listings, machine);
        listings += '\t';
        AppendField(listings, user);
        listings += '\t' + StoredTime(s.readAt) + '\t';
        AppendField(listings, SystemText(s.port));
        listings += '\t';
        // The version is reader text in Windows-1252. The port, machine and user are system texts
        // and go through SystemText.
        AppendField(listings, ServerText(s.version));
        listings += s.complete ? "\tt\t" : "\tf\t";
        AppendBytes(listings, listing.raw);
        listings += '\t' + std::to_string(listing.lines.size()) + '\t' + std::to_string(listing.exportedLines) + '\t' +
                    std::to_string(s.passages) + '\t' + std::to_string(s.newPassages) + '\n';
    }

    // The listings, their lines and the move out of staging form one transaction. Either the whole
    // batch reaches the server's tables or none of it does, so withRetries can safely send it
    // again.
    Run(ServerTask::Push, "BEGIN");
    try {
        SendCopy(server_schema::kCopyListings, listings, ServerTask::Push);
        // Starts the COPY of the lines. Their data is streamed by flush, not through SendCopy.
        Run(ServerTask::Push, server_schema::kCopyLines);
        // The lines go in chunks, so a long listing never sits whole in a
        // second buffer.
        std::string rows;
        // sent starts from linesBefore, so onLinesSent reports the total across batches. For
        // example, linesBefore 5000 and a batch of 3000 lines give no mid-batch flush (8192 is
        // never reached), a final report of 8000, and a return of 3000.
        std::size_t sent = linesBefore;
        auto flush = [&] {
            if (PQputCopyData(m_conn, rows.data(), static_cast<int>(rows.size())) != 1)
                FailConnection(ServerTask::Push);
            rows.clear();
            if (options.onLinesSent)
                options.onLinesSent(sent);
        };
        for (const ArchivedListing& listing : batch) {
            const std::string prefix = key + '\t' + std::to_string(listing.summary.id) + '\t';
            // position is the line's 0-based index within its listing.
            for (std::size_t position = 0; position < listing.lines.size(); ++position) {
                const ArchivedLine& line = listing.lines[position];
                rows += prefix;
                rows += std::to_string(position);
                rows += '\t';
                AppendBytes(rows, line.text);
                // Passage lines carry their occurrence and first listing. Other lines get \N,
                // COPY's NULL, in both columns.
                if (line.passage)
                    rows += "\tt\t" + std::to_string(line.occurrence) + '\t' + std::to_string(line.firstListing) + '\n';
                else
                    rows += "\tf\t\\N\t\\N\n";
                // The flush point counts the running total, so it falls every 4096 lines across
                // batches, not within each batch.
                if (++sent % 4096 == 0)
                    flush();
            }
        }
        // Sends what is left and reports the final count, even when nothing is left to send.
        flush();
        if (PQputCopyEnd(m_conn, nullptr) != 1)
            FailConnection(ServerTask::Push);
        {
            Result copied(PQgetResult(m_conn));
            while (PGresult* more = PQgetResult(m_conn))
                PQclear(more);
            if (!copied.Ok())
                Fail(ServerTask::Push, copied);
        }
        // The staged rows reach the server's tables only here, just before COMMIT.
        Run(ServerTask::Push, server_schema::kMoveStaged);
        Run(ServerTask::Push, "COMMIT");
        // Only this batch's lines are returned; Push adds them to its own total.
        return sent - linesBefore;
    } catch (...) {
        if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
            PQclear(PQexec(m_conn, "ROLLBACK"));
        throw;
    }
}

PushResult TServerArchive::Push(TListingArchive& local, const PushIdentity& who, const PushOptions& options)
{
    PushResult result;
    std::vector<ListingSummary> listings;
    std::vector<ArchivedClearing> clearings;
    std::string key;
    // Local archive errors become LocalArchive server failures, so the caller deals with
    // EServerError alone.
    try {
        listings = local.Listings();
        clearings = local.Clearings();
        // With nothing local, the result is empty and no connection is made.
        if (listings.empty() && clearings.empty())
            return result;
        key = local.ArchiveKey();
    } catch (const EArchiveError& error) {
        throw EServerError(ServerFailure::LocalArchive,
                           ServerFailureMessage(ServerFailure::LocalArchive, ServerTask::Push, error.Message()));
    }

    RequireSchema(ServerTask::Push, kServerSchemaMinimum);
    PrepareStaging();

    // Retries a step that lost a race with another program (lock wait,
    // deadlock): it was rolled back whole, so doing it again is safe.
    auto withRetries = [](auto step) {
        // Returns the step's value on the first success. Any failure other than Busy, or a third
        // Busy, goes straight to the caller.
        for (int attempt = 1;; ++attempt) {
            try {
                return step();
            } catch (const EServerError& error) {
                if (error.Kind() != ServerFailure::Busy || attempt >= kBusyRetries)
                    throw;
                // The wait grows with each attempt: 100 ms, then 200 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
            }
        }
    };

    std::set<std::int64_t> present;
    {
        // The local ids the server already holds for this archive key. Those listings are counted
        // as already there, not sent.
        const Result rows = Run(ServerTask::Push, "SELECT * FROM brindor.pushed_listings($1)", {key});
        for (int row = 0; row < rows.Rows(); ++row)
            present.insert(rows.Int(row, 0));
    }
    std::vector<ArchivedListing> batch;
    std::size_t batchLines = 0;
    // False when the caller stopped the push before this batch.
    auto send = [&] {
        if (batch.empty())
            return true;
        if (options.goOn && !options.goOn())
            return false;
        // result.linesSent becomes the batch's linesBefore, so progress reports keep counting
        // across batches.
        result.linesSent += withRetries([&] { return PushBatch(key, who, batch, options, result.linesSent); });
        result.listingsSent += batch.size();
        batch.clear();
        batchLines = 0;
        return true;
    };
    for (const ListingSummary& summary : listings) {
        if (present.count(summary.id)) {
            ++result.listingsAlready;
            continue;
        }
        std::optional<ArchivedListing> content;
        try {
            content = local.ListingContent(summary.id);
        } catch (const EArchiveError& error) {
            throw EServerError(ServerFailure::LocalArchive,
                               ServerFailureMessage(ServerFailure::LocalArchive, ServerTask::Push, error.Message()));
        }
        // A listing the archive no longer gives is skipped and counted nowhere.
        if (!content)
            continue;
        batchLines += content->lines.size();
        batch.push_back(std::move(*content));
        // A batch closes once its lines reach batchLines, so one long listing can exceed it. For
        // example, with 10000 and listings of 6000 and 5000 lines, the batch goes out at 11000.
        if (batchLines >= options.batchLines && !send())
            return result;
    }
    // A push stopped by goOn returns before any clearing, so no clearing is sent ahead of its
    // listings.
    if (!send())
        return result;

    // The clearings, once their listings are there.
    std::set<std::int64_t> clearedPresent;
    {
        const Result rows = Run(ServerTask::Push, "SELECT * FROM brindor.pushed_clearings($1)", {key});
        for (int row = 0; row < rows.Rows(); ++row)
            clearedPresent.insert(rows.Int(row, 0));
    }
    std::string rows;
    std::size_t count = 0;
    for (const ArchivedClearing& clearing : clearings) {
        if (clearedPresent.count(clearing.id))
            continue;
        // One COPY row per clearing not yet on the server, ending with the local listing id it
        // came after.
        rows += key + '\t' + std::to_string(clearing.id) + '\t';
        AppendField(rows, SystemText(who.machine));
        rows += '\t';
        AppendField(rows, SystemText(who.user));
        rows += '\t' + StoredTime(clearing.clearedAt) + '\t';
        AppendField(rows, SystemText(clearing.port));
        rows += '\t';
        AppendField(rows, ServerText(clearing.version));
        rows += '\t' + std::to_string(clearing.afterListing) + '\n';
        ++count;
    }
    // All new clearings go in one transaction, and only if goOn still allows it.
    if (count > 0 && (!options.goOn || options.goOn())) {
        withRetries([&] {
            Run(ServerTask::Push, "BEGIN");
            try {
                SendCopy(server_schema::kCopyClearings, rows, ServerTask::Push);
                Run(ServerTask::Push, server_schema::kMoveStaged);
                Run(ServerTask::Push, "COMMIT");
            } catch (...) {
                if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
                    PQclear(PQexec(m_conn, "ROLLBACK"));
                throw;
            }
            // withRetries needs a value to return; this 0 is not used.
            return 0;
        });
        // Counted only after the COMMIT succeeded.
        result.clearingsSent = count;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

std::vector<ServerListing> TServerArchive::Listings()
{
    RequireSchema(ServerTask::Read, kServerSchemaMinimum);
    // The subquery finds the earliest clearing of the same archive, port and reader version that
    // came at or after this listing. It is NULL when none has been pushed.
    const Result rows =
        Run(ServerTask::Read, std::string("SELECT l.archive, l.local_id, l.machine, l.os_user, to_char(l.read_at, ") +
                                  kTimeFormat +
                                  "), l.port, l.version, l.complete, l.passages, l.new_passages, octet_length(l.raw), "
                                  "(SELECT to_char(min(c.cleared_at), " +
                                  kTimeFormat +
                                  ") FROM brindor.clearing c WHERE c.archive = l.archive AND c.port = l.port "
                                  "AND c.version = l.version AND c.after_local_id >= l.local_id) "
                                  "FROM brindor.listing l ORDER BY l.read_at, l.machine, l.archive, l.local_id");
    std::vector<ServerListing> listings;
    listings.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        ServerListing listing;
        listing.archiveKey = rows.String(row, 0);
        listing.localId = rows.Int(row, 1);
        listing.machine = rows.String(row, 2);
        listing.user = rows.String(row, 3);
        listing.readAt = ParseTime(rows.Text(row, 4));
        listing.port = rows.String(row, 5);
        // Only the version is turned back into Windows-1252, mirroring ServerText. Machine, user
        // and port stay as the server's text.
        listing.version = Utf8ToWin1252(rows.String(row, 6));
        listing.complete = rows.Bool(row, 7);
        listing.passages = static_cast<std::int32_t>(rows.Int(row, 8));
        listing.newPassages = static_cast<std::int32_t>(rows.Int(row, 9));
        // octet_length gives the size of the raw copy without fetching the bytes.
        listing.rawBytes = rows.Int(row, 10);
        // A NULL here leaves clearedAt unset for a listing not yet cleared.
        if (!rows.IsNull(row, 11))
            listing.clearedAt = ParseTime(rows.Text(row, 11));
        listings.push_back(std::move(listing));
    }
    return listings;
}

std::vector<std::string> TServerArchive::PassagesBetween(const LocalTime& from, const LocalTime& to)
{
    RequireSchema(ServerTask::Read, kServerSchemaMinimum);
    const Result rows =
        Run(ServerTask::Read,
            "SELECT l.archive, n.first_local_id, n.occurrence, n.text FROM brindor.listing l "
            "JOIN brindor.line n ON n.archive = l.archive AND n.local_id = l.local_id "
            "WHERE n.passage AND l.read_at BETWEEN $1::timestamp AND $2::timestamp "
            "ORDER BY l.read_at, l.machine, l.archive, l.local_id, n.position",
            {FormatLocalTime(from, "yyyy-mm-dd") + " 00:00:00", FormatLocalTime(to, "yyyy-mm-dd") + " 23:59:59"});
    // A passage is its laptop's archive, its first listing there, its
    // occurrence and its text.
    std::set<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> seen;
    std::vector<std::string> passages;
    for (int row = 0; row < rows.Rows(); ++row) {
        // A passage reread by later listings appears once per listing. emplace reports false for a
        // repeat, so only the earliest row in the query's order is kept.
        std::string text = rows.Bytes(row, 3);
        if (seen.emplace(rows.String(row, 0), rows.Int(row, 1), rows.Int(row, 2), text).second)
            passages.push_back(std::move(text));
    }
    return passages;
}

std::vector<BadgeHit> TServerArchive::SearchBadge(const std::string& prefix, std::size_t limit)
{
    // Needs schema version 2 or later, which this query's badge column relies on.
    RequireSchema(ServerTask::Read, 2);
    // The badge column's form (bytes outside ASCII as \ooo, a backslash
    // doubled), then LIKE's own characters escaped.
    std::string pattern;
    // Escaping example: the prefix 12_3 gives the pattern 12\_3%. The byte 0xE9 becomes \351 in
    // the badge column's form, then \\351 once LIKE's backslash is escaped.
    for (const char c : prefix) {
        const auto byte = static_cast<unsigned char>(c);
        std::string escaped;
        if (c == '\\')
            escaped = "\\\\";
        else if (byte == 0 || byte >= 0x80) {
            char octal[5];
            // A backslash and three octal digits make four characters plus NUL, which fits the
            // five-byte buffer.
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            escaped = octal;
        } else {
            escaped = std::string(1, c);
        }
        for (const char e : escaped) {
            if (e == '%' || e == '_' || e == '\\')
                pattern += '\\';
            pattern += e;
        }
    }
    // The trailing % makes the search match any badge starting with the prefix.
    pattern += '%';
    const Result rows = Run(ServerTask::Read,
                            std::string("SELECT l.machine, to_char(l.read_at, ") + kTimeFormat +
                                "), l.port, n.text FROM brindor.line n JOIN brindor.listing l "
                                "ON l.archive = n.archive AND l.local_id = n.local_id "
                                "WHERE n.passage AND n.badge LIKE $1 ORDER BY l.read_at DESC, n.position LIMIT $2",
                            {pattern, std::to_string(limit)});
    std::vector<BadgeHit> hits;
    for (int row = 0; row < rows.Rows(); ++row)
        hits.push_back({rows.String(row, 0), ParseTime(rows.Text(row, 1)), rows.String(row, 2), rows.Bytes(row, 3)});
    return hits;
}

// ---------------------------------------------------------------------------
// The quiet attempt after a readout
// ---------------------------------------------------------------------------

QuietPushOutcome TryPushQuietly(TListingArchive& local, const std::string& connInfo,
                                std::chrono::milliseconds budget) noexcept
{
    QuietPushOutcome outcome;
    try {
        std::string server = connInfo;
        // An empty connInfo falls back to the server named in brindor.conf. With none named, the
        // outcome stays not attempted and carries no error.
        if (server.empty()) {
            const std::optional<std::string> configured = ConfiguredServer();
            if (!configured)
                return outcome;
            server = *configured;
        }
        outcome.attempted = true;
        const auto deadline = std::chrono::steady_clock::now() + budget;
        auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        };
        TServerArchive archive(server);
        // The connection may use the whole budget. What is left after it then limits each
        // statement.
        archive.Connect(budget, ServerTask::Push);
        if (left().count() <= 0)
            throw EServerError(ServerFailure::TimedOut,
                               ServerFailureMessage(ServerFailure::TimedOut, ServerTask::Push));
        // Without this, one slow statement could run far past the budget.
        archive.SetStatementTimeout(left());
        PushOptions options;
        bool outOfTime = false;
        // goOn is asked before each batch and before the clearings. Each time it resets
        // statement_timeout to the time remaining, or stops the push once none remains.
        options.goOn = [&] {
            const auto remaining = left();
            if (remaining.count() <= 0) {
                outOfTime = true;
                return false;
            }
            archive.SetStatementTimeout(remaining);
            return true;
        };
        outcome.result = archive.Push(local, LocalIdentity(), options);
        // A push stopped for time still keeps in result what it sent. It is reported as TimedOut
        // so the rest goes on the next push.
        if (outOfTime) {
            outcome.error = ServerFailure::TimedOut;
            outcome.message = ServerFailureMessage(ServerFailure::TimedOut, ServerTask::Push);
        }
    } catch (const EServerError& error) {
        outcome.error = error.Kind();
        outcome.message = error.Message();
    } catch (const std::exception& error) {
        outcome.error = ServerFailure::Other;
        outcome.message = ServerFailureMessage(ServerFailure::Other, ServerTask::Push, error.what());
    } catch (...) {
        outcome.error = ServerFailure::Other;
        outcome.message = ServerFailureMessage(ServerFailure::Other, ServerTask::Push);
    }
    return outcome;
}

QuietPushOutcome TryPushQuietly(const std::string& archivePath, const std::string& connInfo,
                                std::chrono::milliseconds budget) noexcept
{
    try {
        // Opening the local archive can fail too. The catch below reports it as an attempted push
        // with an Other failure and no detail.
        TListingArchive local(archivePath);
        return TryPushQuietly(local, connInfo, budget);
    } catch (...) {
        QuietPushOutcome outcome;
        outcome.attempted = true;
        outcome.error = ServerFailure::Other;
        outcome.message = ServerFailureMessage(ServerFailure::Other, ServerTask::Push);
        return outcome;
    }
}

} // namespace brindor
