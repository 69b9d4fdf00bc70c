#pragma once
// What the badge model needs of a database: a dataset it can open, count,
// search by one integer field and read integers from, and a query object that
// runs SQL and hands back its result. The model depends on these interfaces
// only; SqliteDataset.h provides the implementation on SQLite.

#include "base/Exceptions.h"

#include <cstdint>
#include <string>

namespace brindor {

// A failure of the database itself (cannot open, bad SQL, unknown field),
// with the engine's own text in the message.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A set of records with a current record. A database error or an unknown
// field throws EDatabaseError; a value that is not an integer EConvertError.
class IDataSet {
public:
    virtual ~IDataSet() = default;

    virtual bool Active() const = 0;
    // Runs the dataset's query and makes its first record current.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Number of records; 0 when closed.
    virtual std::int32_t RecordCount() const = 0;
    // Makes current the first record whose `field` equals `value` (integers,
    // exact match); false, and the current record unchanged, when none does.
    virtual bool Locate(const std::string& field, std::int32_t value) = 0;
    // Whether `field` of the current record is null (true when there is no
    // current record).
    virtual bool FieldIsNull(const std::string& field) const = 0;
    // `field` of the current record as an integer; 0 when it is null. A text
    // value is read with the runtime's integer reading.
    virtual std::int32_t FieldAsInteger(const std::string& field) const = 0;
};

// A connection that runs SQL. The model calls OpenQuery, then GetDataSet.
class IQRVDataset {
public:
    virtual ~IQRVDataset() = default;

    // Opens the named database (closing any open one first).
    virtual void Connect(const std::string& database) = 0;
    // Runs `sql` as a query and leaves its result open in GetDataSet.
    virtual void OpenQuery(const std::string& sql) = 0;
    // Runs `sql` as a statement that returns no records.
    virtual void ExecSql(const std::string& sql) = 0;
    // Closes the result of the last query.
    virtual void CloseQuery() = 0;
    virtual bool Connected() const = 0;
    // The result of the last OpenQuery (closed before the first one). Valid
    // as long as this object.
    virtual IDataSet& GetDataSet() = 0;
    virtual void Disconnect() = 0;
};

} // namespace brindor
