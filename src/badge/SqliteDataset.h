#pragma once
// The badge model's datasets on SQLite: a connection that runs SQL
// (SqliteDatabase, the directory's IQRVDataset) and a query read whole into
// memory (SqliteQuery, usable as the technical-badge function table). Texts
// pass to and from the engine as bytes, unchanged.

#include "badge/Dataset.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace brindor {

using SqliteHandle = std::shared_ptr<sqlite3>;

// The records of one SQL query. Open runs the query and keeps every record;
// the connection stays alive as long as the query does.
class SqliteQuery final : public IDataSet {
public:
    SqliteQuery() = default;
    SqliteQuery(SqliteHandle connection, std::string sql);

    // Closes the dataset and sets what the next Open runs.
    void SetQuery(SqliteHandle connection, std::string sql);
    const std::string& Sql() const { return m_sql; }

    bool Active() const override { return m_active; }
    // Throws EDatabaseError without a connection or when the engine refuses
    // the SQL; the dataset then stays closed.
    void Open() override;
    void Close() override;
    std::int32_t RecordCount() const override;
    bool Locate(const std::string& field, std::int32_t value) override;
    bool FieldIsNull(const std::string& field) const override;
    std::int32_t FieldAsInteger(const std::string& field) const override;

private:
    using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
    using Record = std::vector<Value>;

    std::size_t FieldIndex(const std::string& field) const;
    const Value* CurrentValue(const std::string& field) const;
    static std::int32_t ValueAsInteger(const Value& value);

    SqliteHandle m_connection;
    std::string m_sql;
    bool m_active = false;
    std::vector<std::string> m_fields;
    std::vector<Record> m_records;
    std::size_t m_current = 0;
};

// A connection to one SQLite database file.
class SqliteDatabase final : public IQRVDataset {
public:
    SqliteDatabase() = default;
    // Connect(fileName).
    explicit SqliteDatabase(const std::string& fileName);

    // Opens the file read-write, creating it when missing. Throws
    // EDatabaseError when it cannot be opened (the object is then
    // disconnected).
    void Connect(const std::string& database) override;
    // Throws EDatabaseError when disconnected or when the query fails (the
    // result is then closed).
    void OpenQuery(const std::string& sql) override;
    // Runs one or more statements; throws EDatabaseError when one fails.
    void ExecSql(const std::string& sql) override;
    void CloseQuery() override;
    bool Connected() const override { return m_connection != nullptr; }
    IDataSet& GetDataSet() override { return m_result; }
    void Disconnect() override;

    // The open connection, for datasets of their own (empty when
    // disconnected).
    const SqliteHandle& Handle() const { return m_connection; }

private:
    SqliteHandle m_connection;
    SqliteQuery m_result;
};

} // namespace brindor
