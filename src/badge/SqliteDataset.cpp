/*
 * Implements the SQLite datasets by copying whole results into memory. SqliteDatabase owns a
 * shared connection handle and one SqliteQuery, and OpenQuery points that query at the handle and
 * the SQL before running it. SqliteQuery::Open steps through every row at once and keeps the
 * column names and typed values, so Locate and field reads later touch only memory. Every field
 * read goes through FieldIndex and CurrentValue, and every integer read goes through
 * ValueAsInteger. Engine errors become EDatabaseError carrying the engine's own message.
 */
#include "badge/SqliteDataset.h"

#include "base/Convert.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace brindor {

namespace {

// Returns the exception instead of throwing it, so callers write throw EngineError(...). The
// message is `what`, " : " and the connection's last error, or a fixed text when there is no
// handle.
EDatabaseError EngineError(sqlite3* db, const std::string& what)
{
    const char* text = db != nullptr ? sqlite3_errmsg(db) : "pas de connexion";
    return EDatabaseError(what + " : " + text);
}

EDatabaseError NotConnected()
{
    return EDatabaseError("Pas de connexion \xE0 la base");
}

} // namespace

// ---------------------------------------------------------------------------
// SqliteQuery
// ---------------------------------------------------------------------------

SqliteQuery::SqliteQuery(SqliteHandle connection, std::string sql)
    : m_connection(std::move(connection)), m_sql(std::move(sql))
{
}

void SqliteQuery::SetQuery(SqliteHandle connection, std::string sql)
{
    Close();
    m_connection = std::move(connection);
    m_sql = std::move(sql);
}

void SqliteQuery::Open()
{
    Close();
    if (!m_connection)
        throw NotConnected();
    sqlite3* db = m_connection.get();

    sqlite3_stmt* raw = nullptr;
    // Only the first statement of m_sql is compiled. No tail pointer is asked for, so any text
    // after that statement is ignored.
    if (sqlite3_prepare_v2(db, m_sql.data(), static_cast<int>(m_sql.size()), &raw, nullptr) != SQLITE_OK)
        throw EngineError(db, "Refus de la requ\xEAte");
    // Finalizes the statement on every exit from Open, including the throws below.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    // SQL with no statement in it (empty, or only comments) is accepted by the engine but gives a
    // null statement.
    if (!statement)
        throw EDatabaseError("Requ\xEAte vide");

    // Names and records are collected in locals and moved into the members only after the last row
    // is read. A failure part-way therefore leaves the dataset as Close left it.
    std::vector<std::string> fields;
    const int columns = sqlite3_column_count(raw);
    for (int i = 0; i < columns; ++i)
        fields.emplace_back(sqlite3_column_name(raw, i));

    std::vector<Record> records;
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            break;
        // Any result other than a row or the end, such as a busy or error status, aborts the read.
        if (step != SQLITE_ROW)
            throw EngineError(db, "Lecture impossible");
        Record record;
        record.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            // The type is checked for each value, not each column, because SQLite lets one column
            // hold integers, reals, texts and nulls in different rows.
            switch (sqlite3_column_type(raw, i)) {
            case SQLITE_NULL:
                record.emplace_back(std::monostate{});
                break;
            case SQLITE_INTEGER:
                record.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(raw, i)));
                break;
            case SQLITE_FLOAT:
                record.emplace_back(sqlite3_column_double(raw, i));
                break;
            // Covers both text and blob. Reading the value as bytes, with its size taken after the
            // pointer, keeps the exact bytes, embedded zeros included.
            default: {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, i));
                const int size = sqlite3_column_bytes(raw, i);
                // A zero-length value can give a null pointer; it becomes the empty string.
                record.emplace_back(bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size))
                                                     : std::string());
                break;
            }
            }
        }
        records.push_back(std::move(record));
    }

    m_fields = std::move(fields);
    m_records = std::move(records);
    // The first record becomes current; with no records, CurrentValue then finds none.
    m_current = 0;
    m_active = true;
}

// Keeps the connection and the SQL, so Open can run the same query again.
void SqliteQuery::Close()
{
    m_active = false;
    m_fields.clear();
    m_records.clear();
    m_current = 0;
}

std::int32_t SqliteQuery::RecordCount() const
{
    return static_cast<std::int32_t>(m_records.size());
}

std::size_t SqliteQuery::FieldIndex(const std::string& field) const
{
    // The first column whose name matches wins. On a closed dataset m_fields is empty, so every
    // name throws here.
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (SameTextAscii(m_fields[i], field))
            return i;
    throw EDatabaseError("Champ inconnu : " + field);
}

const SqliteQuery::Value* SqliteQuery::CurrentValue(const std::string& field) const
{
    const std::size_t index = FieldIndex(field);
    // Checked after FieldIndex, so an unknown field throws even when there is no current record.
    if (m_current >= m_records.size())
        return nullptr;
    return &m_records[m_current][index];
}

std::int32_t SqliteQuery::ValueAsInteger(const Value& value)
{
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (std::holds_alternative<std::monostate>(value))
        return 0;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        if (*integer < low || *integer > high)
            throw EConvertError::NotAnInteger(std::to_string(*integer));
        return static_cast<std::int32_t>(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        // trunc(x) != x rejects fractions, and NaN as well because NaN never equals itself: 3.0
        // gives 3, while 3.5 or 3e10 throws.
        if (std::trunc(*real) != *real || *real < low || *real > high)
            throw EConvertError::NotAnInteger(std::to_string(*real));
        return static_cast<std::int32_t>(*real);
    }
    // Text goes through the runtime's integer reading, so "12" gives 12 and "abc" throws
    // EConvertError.
    return StrToInt(std::get<std::string>(value));
}

// Scans from the first record every time, so among duplicates the earliest matching record becomes
// current.
bool SqliteQuery::Locate(const std::string& field, std::int32_t value)
{
    const std::size_t index = FieldIndex(field);
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        const Value& candidate = m_records[i][index];
        if (std::holds_alternative<std::monostate>(candidate))
            continue;
        // A conversion failure, such as the text "abc" or the integer 5000000000, just means no
        // match for that record.
        try {
            if (ValueAsInteger(candidate) == value) {
                m_current = i;
                return true;
            }
        } catch (const EConvertError&) {
            // A value that is no integer matches no integer.
        }
    }
    return false;
}

bool SqliteQuery::FieldIsNull(const std::string& field) const
{
    const Value* value = CurrentValue(field);
    return value == nullptr || std::holds_alternative<std::monostate>(*value);
}

std::int32_t SqliteQuery::FieldAsInteger(const std::string& field) const
{
    const Value* value = CurrentValue(field);
    return value != nullptr ? ValueAsInteger(*value) : 0;
}

// ---------------------------------------------------------------------------
// SqliteDatabase
// ---------------------------------------------------------------------------

SqliteDatabase::SqliteDatabase(const std::string& fileName)
{
    // Connects at once, so a file that cannot be opened throws from the constructor.
    Connect(fileName);
}

void SqliteDatabase::Connect(const std::string& database)
{
    // Disconnecting first means a failed Connect leaves the object disconnected, with the old
    // result cleared.
    Disconnect();
    sqlite3* raw = nullptr;
    const int status = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is wrapped before the status is checked, so it is closed when the throw below
    // unwinds; EngineError reads its message before that.
    SqliteHandle connection(raw, sqlite3_close);
    if (status != SQLITE_OK)
        throw EngineError(raw, "Ouverture impossible de la base \"" + database + "\"");
    m_connection = std::move(connection);
}

void SqliteDatabase::OpenQuery(const std::string& sql)
{
    if (!m_connection)
        throw NotConnected();
    // SetQuery closes the previous result before the new query runs.
    m_result.SetQuery(m_connection, sql);
    m_result.Open();
}

void SqliteDatabase::ExecSql(const std::string& sql)
{
    if (!m_connection)
        throw NotConnected();
    char* error = nullptr;
    // sqlite3_exec runs the statements in order and stops at the first that fails; this code does
    // not undo the statements that ran before it.
    if (sqlite3_exec(m_connection.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The error text is copied into a string before sqlite3_free releases it.
        std::string text = error != nullptr ? error : sqlite3_errmsg(m_connection.get());
        sqlite3_free(error);
        throw EDatabaseError("Refus de l'instruction : " + text);
    }
}

void SqliteDatabase::CloseQuery()
{
    m_result.Close();
}

void SqliteDatabase::Disconnect()
{
    // Drops the result's copy of the shared handle first, so resetting m_connection closes the
    // database unless datasets built from Handle still hold it.
    m_result.SetQuery(nullptr, std::string());
    m_connection.reset();
}

} // namespace brindor
