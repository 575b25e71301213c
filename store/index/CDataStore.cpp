/*
 * Turns each index operation into one SQL statement on the shared connection. An operation joins
 * fixed pieces of text, collects the values in an SqlBindings in the order of their placeholders,
 * and passes both to query for reading or to change for writing. Those two take m_lock, prepare
 * and bind, then run a callback that copies rows out or reads the outcome before the lock is
 * released. openDb must have succeeded first; until then m_db is null and the operations answer
 * their failure value.
 */
#include "CDataStore.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "Log.h"

namespace {

// The tables as every database of the store has them; created only when missing, never altered.
const char* const kCreateRecordTable =
    "CREATE TABLE if not exists Record(ID INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL,DEVICE VARCHAR(45) NOT "
    "NULL,START_TIME BIGINT NOT NULL DEFAULT (strftime('%s','now', 'localtime')),STOP_TIME BIGINT,FILE_NAME "
    "VARCHAR(255),FILE_PATH VARCHAR(255),FILE_SIZE BIGINT,DURATION INTEGER,URL VARCHAR(255),EVENTS "
    "INTEGER,`type` INTEGER NULL DEFAULT 0,recorder VARCHAR(45) NULL DEFAULT '',memo VARCHAR(255) NULL DEFAULT '');";
// insertEvent always binds START_TIME, so the default serves only rows that are inserted without
// one.
const char* const kCreateEventTable =
    "CREATE TABLE if not exists Event(ID INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL,TYPE INTEGER NOT "
    "NULL,DEVICE VARCHAR(45) NOT NULL,START_TIME BIGINT NOT NULL DEFAULT (strftime('%s','now', "
    "'localtime')),NAME VARCHAR(255),MEMO VARCHAR(511));";

// The order is a contract: readRecordRow reads these columns by position, 0 for ID to 12 for memo,
// and insertRecord binds its twelve values in the same order after the literal NULL for ID. A
// column added or moved here must change in both.
const char* const kRecordColumns =
    "ID,DEVICE,START_TIME,STOP_TIME,FILE_NAME,FILE_PATH,FILE_SIZE,DURATION,URL,EVENTS,`type`,recorder,memo";
// Read by position in readEventRow, 0 to 5, and bound in this order by insertEvent.
const char* const kEventColumns = "ID,TYPE,DEVICE,START_TIME,NAME,MEMO";
// Paging must be stable: rows that share a start time keep their order between pages.
const char* const kOrder = " ORDER BY START_TIME,ID";

// The conditions of one statement and the values it binds, in order. Only the presence of a
// condition changes the statement text; every value is bound.
class SqlBindings {
public:
    // A condition and its value are added separately, so callers must call value() in the order
    // the question marks stand in the finished text. A condition that contains OR needs its own
    // brackets, because where() joins with AND, which binds tighter.
    void add(std::string condition) { m_conditions.push_back(std::move(condition)); }
    void value(int32_t v) { m_values.push_back(Value{Value::kInt, v, std::string()}); }
    void value(int64_t v) { m_values.push_back(Value{Value::kInt64, v, std::string()}); }
    void value(const std::string& v) { m_values.push_back(Value{Value::kText, 0, v}); }
    // A record's text array: up to its terminator, or all of it when it has none.
    void text(const char* field, size_t size) { value(std::string(field, strnlen(field, size))); }

    // " WHERE a AND b ...", or "" without conditions.
    std::string where() const
    {
        // For example, "DEVICE = ?" and "START_TIME >= ?" become " WHERE DEVICE = ? AND START_TIME
        // >= ?".
        std::string text;
        for (size_t i = 0; i < m_conditions.size(); ++i)
            text += (i == 0 ? " WHERE " : " AND ") + m_conditions[i];
        return text;
    }

    // Binds the values from parameter 1 on; false when a bind fails.
    bool bind(sqlite::Statement& stmt) const
    {
        // SQLite numbers parameters from 1, although result columns count from 0.
        int index = 1;
        for (const Value& v : m_values) {
            bool ok = false;
            switch (v.kind) {
            case Value::kInt: ok = stmt.bindInt(index, static_cast<int32_t>(v.number)); break;
            case Value::kInt64: ok = stmt.bindInt64(index, v.number); break;
            case Value::kText: ok = stmt.bindText(index, v.text); break;
            }
            if (!ok)
                return false;
            ++index;
        }
        // Also reached with no values at all, as in recordDevicesByPath.
        return true;
    }

private:
    struct Value {
        enum Kind { kInt, kInt64, kText } kind;
        // Holds both integer kinds. A kInt value came in as int32_t, so narrowing it again in
        // bind() loses nothing.
        int64_t number;
        std::string text;
    };
    std::vector<std::string> m_conditions;
    std::vector<Value> m_values;
};

// Null and "" both count as not set, so neither adds a condition.
bool isSet(const char* text)
{
    return text && text[0] != '\0';
}

// The one value for a statement that ends in "WHERE ID = ?". It adds no condition, because the
// caller's text already has the clause.
SqlBindings byId(int id)
{
    SqlBindings bindings;
    bindings.value(int32_t(id));
    return bindings;
}

// The conditions both tables share; a neutral value adds none.
void addDeviceAndTime(SqlBindings& list, const char* device, int64_t startFrom, int64_t startTo)
{
    if (isSet(device)) {
        list.add("DEVICE = ?");
        list.value(std::string(device));
    }
    if (startFrom != 0) {
        // The lower bound is included and the upper one is not, so neighbouring ranges never share
        // a row: with [100, 200) and [200, 300) a row starting at 200 belongs to the second only.
        list.add("START_TIME >= ?");
        list.value(startFrom);
    }
    if (startTo != 0) {
        list.add("START_TIME < ?");
        list.value(startTo);
    }
}

void addRecordConditions(SqlBindings& list, const av::RecordFilter* filter)
{
    if (!filter)
        return;
    addDeviceAndTime(list, filter->device, filter->startFrom, filter->startTo);
    // Type 0, the column's default, means no condition here, so a filter cannot ask for rows of
    // type 0 alone.
    if (filter->type > 0) {
        list.add("`type` = ?");
        list.value(int32_t(filter->type));
    }
    if (isSet(filter->recorder)) {
        list.add("recorder = ?");
        list.value(std::string(filter->recorder));
    }
}

void addEventConditions(SqlBindings& list, const char* device, int64_t startFrom, int64_t startTo, int events)
{
    addDeviceAndTime(list, device, startFrom, startTo);
    // Event codes are single bits, so a mask selects the events of every code it holds.
    if (events != 0) {
        // With events 5 (bits 1 and 4) rows of TYPE 1 and 4 match and a row of TYPE 2 does not.
        list.add("(TYPE & ?) != 0");
        list.value(int32_t(events));
    }
}

void readRecordRow(const sqlite::Statement& stmt, av::StoreRecord& rec)
{
    // The whole record is cleared first, so no byte left unfilled below carries over what the
    // caller's array held before.
    std::memset(&rec, 0, sizeof(rec));
    rec.id = stmt.columnInt(0);
    stmt.copyText(1, rec.device, sizeof(rec.device));
    rec.startTime = stmt.columnInt64(2);
    rec.stopTime = stmt.columnInt64(3);
    stmt.copyText(4, rec.fileName, sizeof(rec.fileName));
    stmt.copyText(5, rec.filePath, sizeof(rec.filePath));
    rec.fileSize = stmt.columnInt64(6);
    rec.duration = stmt.columnInt(7);
    stmt.copyText(8, rec.url, sizeof(rec.url));
    rec.events = stmt.columnInt(9);
    rec.type = stmt.columnInt(10);
    stmt.copyText(11, rec.recorder, sizeof(rec.recorder));
    stmt.copyText(12, rec.memo, sizeof(rec.memo));
}

void readEventRow(const sqlite::Statement& stmt, av::StoreEventRecord& ev)
{
    std::memset(&ev, 0, sizeof(ev));
    ev.id = stmt.columnInt(0);
    ev.type = stmt.columnInt(1);
    stmt.copyText(2, ev.device, sizeof(ev.device));
    ev.startTime = stmt.columnInt64(3);
    stmt.copyText(4, ev.name, sizeof(ev.name));
    stmt.copyText(5, ev.memo, sizeof(ev.memo));
}

// A use for CDataStore::query: steps the statement, copying up to max rows into out with
// read; it answers the number copied.
template <typename Row, typename Reader>
auto rowsInto(Row* out, int max, Reader read)
{
    // The callback keeps the caller's pointer, which is fine because query runs it before
    // returning.
    return [out, max, read](sqlite::Statement& stmt) {
        int count = 0;
        // The count is tested before the step, so no row is fetched that has no place in out.
        while (count < max && stmt.step() == sqlite::kRow) {
            read(stmt, out[count]);
            ++count;
        }
        return count;
    };
}

// Tells a statement that ran from one that found its row: an UPDATE or DELETE that matches nothing
// succeeds in SQLite but changes 0 rows. A row set to the values it already had still counts as
// changed.
bool anyRowChanged(sqlite::Database& db)
{
    return db.changes() > 0;
}

// Call it with the lock held and before any other use of the connection, since SQLite keeps only
// the error of the latest call. The text is logged with its question marks, not the bound values.
void logFailure(sqlite::Database& db, const std::string& sql)
{
    CLog::warning("CDataStore::execute. sql:%s. rc:%d, %s\n", sql.c_str(), db.errorCode(), db.errorMessage());
}

}  // namespace

CDataStore::CDataStore() : m_open(false) {}

CDataStore::~CDataStore()
{
    closeDb();
}

bool CDataStore::openDb(const std::string& path)
{
    comn::AutoLock lock(m_lock);
    // Cleared before the old connection goes, because isDbOpen does not wait for the lock and must
    // not report a database that is being replaced.
    m_open = false;
    m_db.reset();
    // SQLite would open a temporary database for an empty name, and lose it at close.
    if (path.empty())
        return false;
    std::string error;
    std::unique_ptr<sqlite::Database> db = sqlite::Database::open(path, &error);
    // Without a connection object there is nothing to ask for the error, so the message comes back
    // through the string.
    if (!db) {
        CLog::warning("CDataStore::openDb. path:%s. %s\n", path.c_str(), error.c_str());
        return false;
    }
    // Stored before the tables are made because createTables and execute work on m_db. Other
    // threads cannot use the half-ready connection, as the lock is held throughout.
    m_db = std::move(db);
    if (!createTables()) {
        CLog::warning("CDataStore::openDb. path:%s. not a usable database\n", path.c_str());
        // query and change test m_db, not m_open, so the rejected connection has to go for the
        // store to count as closed.
        m_db.reset();
        return false;
    }
    // Set last, once both tables are known to exist.
    m_open = true;
    return true;
}

void CDataStore::closeDb()
{
    // Waits for a statement in progress on another thread, so the connection is never closed under
    // it.
    comn::AutoLock lock(m_lock);
    m_open = false;
    m_db.reset();
}

bool CDataStore::isDbOpen()
{
    return m_open.load();
}

bool CDataStore::execute(const std::string& sql)
{
    // Null before the first openDb, after a failed one and after closeDb.
    if (!m_db)
        return false;
    if (m_db->execute(sql.c_str()) == SQLITE_OK)
        return true;
    logFailure(*m_db, sql);
    return false;
}

bool CDataStore::createTables()
{
    {
        // The inner block ends the transaction before the count below, so the check sees its final
        // outcome. The commit is reached only when both statements succeeded.
        sqlite::Transaction transaction(*m_db);
        if (execute(kCreateRecordTable) && execute(kCreateEventTable))
            transaction.commit();
    }
    // The tables may also have been there already; what counts is that both exist now.
    sqlite::Statement stmt(*m_db,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND lower(name) IN ('record','event')");
    // SQLite table names are unique regardless of case, so each of the two names can count once at
    // most and 2 means both are there. lower() also accepts a table that was created in another
    // case.
    return stmt.step() == sqlite::kRow && stmt.columnInt(0) == 2;
}

template <typename Result, typename Bindings, typename Use>
Result CDataStore::query(const std::string& sql, const Bindings& bindings, Result fallback, Use use)
{
    // Declared before the statement, so the statement is finalised first and the lock released
    // last. The type of fallback fixes the result type: 0 makes it int, false makes it bool. What
    // use returns must be a copy, because the statement is gone once this returns.
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return fallback;
    sqlite::Statement stmt(*m_db, sql);
    if (!bindings.bind(stmt))
        return fallback;
    return use(stmt);
}

template <typename Bindings, typename Done>
bool CDataStore::change(const std::string& sql, const Bindings& bindings, Done done)
{
    // The lock must still cover done(), because the last row id and the change count belong to the
    // connection, and another thread's write would replace them.
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    if (!bindings.bind(stmt) || !stmt.run()) {
        logFailure(*m_db, sql);
        return false;
    }
    return done(*m_db);
}

bool CDataStore::insertRecord(av::StoreRecord* rec)
{
    if (!rec)
        return false;
    // NULL for an INTEGER PRIMARY KEY makes SQLite allot the next id, so whatever rec->id holds on
    // entry is ignored.
    const std::string sql = std::string("INSERT INTO Record(") + kRecordColumns +
                                   ") VALUES(NULL,?,?,?,?,?,?,?,?,?,?,?,?)";
    SqlBindings values;
    values.text(rec->device, sizeof(rec->device));
    values.value(rec->startTime);
    values.value(rec->stopTime);
    values.text(rec->fileName, sizeof(rec->fileName));
    values.text(rec->filePath, sizeof(rec->filePath));
    values.value(rec->fileSize);
    values.value(rec->duration);
    values.text(rec->url, sizeof(rec->url));
    values.value(rec->events);
    values.value(rec->type);
    values.text(rec->recorder, sizeof(rec->recorder));
    values.text(rec->memo, sizeof(rec->memo));
    return change(sql, values, [rec](sqlite::Database& db) {
        // Runs only after the insert succeeded, so a failed call leaves the record as it was.
        rec->id = static_cast<int32_t>(db.lastInsertRowId());
        return true;
    });
}

bool CDataStore::updateRecord(const av::StoreRecord* rec)
{
    if (!rec)
        return false;
    // By path: the newest row of that path is the file just written; older rows of a reused
    // path belong to files that were replaced and keep their figures.
    const std::string byId = "UPDATE Record SET STOP_TIME = ?, FILE_SIZE = ?, DURATION = ?, EVENTS = ? WHERE ID = ?";
    // If rows 3 and 9 share the path, only row 9 is updated. For an unknown path MAX(ID) is NULL,
    // which equals no ID, so nothing changes and the answer is false.
    const std::string byPath =
        "UPDATE Record SET STOP_TIME = ?, FILE_SIZE = ?, DURATION = ?, EVENTS = ? "
        "WHERE ID = (SELECT MAX(ID) FROM Record WHERE FILE_PATH = ?)";
    // The first four values follow the SET list, which is the same in both texts; the fifth is the
    // id or the path, and the same test on rec->id picks the matching text below.
    SqlBindings values;
    values.value(rec->stopTime);
    values.value(rec->fileSize);
    values.value(rec->duration);
    values.value(rec->events);
    if (rec->id != 0)
        values.value(rec->id);
    else
        values.text(rec->filePath, sizeof(rec->filePath));
    return change(rec->id != 0 ? byId : byPath, values, anyRowChanged);
}

bool CDataStore::deleteRecordRow(int id)
{
    const std::string sql = "DELETE FROM Record WHERE ID = ?";
    return change(sql, byId(id), anyRowChanged);
}

int CDataStore::findRecords(const av::RecordFilter* filter, int offset, av::StoreRecord* out, int max)
{
    // An empty list leaves the NOT IN condition out altogether.
    return findRecordsExcept(filter, std::vector<std::string>(), offset, out, max);
}

int CDataStore::findRecordsExcept(const av::RecordFilter* filter, const std::vector<std::string>& busyPaths,
                                  int offset, av::StoreRecord* out, int max)
{
    // Checked before the statement is built, since SQLite takes a negative LIMIT as no limit.
    if (!out || max <= 0)
        return 0;
    SqlBindings conditions;
    addRecordConditions(conditions, filter);
    // One placeholder per path: two busy paths give "?,?". Their values follow those of the
    // filter, so this condition must be added after the filter's.
    if (!busyPaths.empty()) {
        std::string placeholders;
        for (size_t i = 0; i < busyPaths.size(); ++i) {
            placeholders += i == 0 ? "?" : ",?";
            conditions.value(busyPaths[i]);
        }
        // NULL NOT IN (...) is NULL rather than true in SQL, so without the first test rows that
        // have no path would drop out.
        conditions.add("(FILE_PATH IS NULL OR FILE_PATH NOT IN (" + placeholders + "))");
    }
    // LIMIT and OFFSET stand last in the text, so their values are bound last. A filter on device
    // "cam1" from 100 with two busy paths, max 50 and offset 0 binds cam1, 100, the two paths, 50,
    // 0.
    conditions.value(int32_t(max));
    if (offset >= 0)
        conditions.value(int32_t(offset));
    const std::string sql = std::string("SELECT ") + kRecordColumns + " FROM Record" + conditions.where() + kOrder +
                            (offset >= 0 ? " LIMIT ? OFFSET ?" : " LIMIT ?");
    return query(sql, conditions, 0, rowsInto(out, max, readRecordRow));
}

int CDataStore::countRecords(const av::RecordFilter* filter)
{
    // Uses the same conditions as findRecords, so the count covers all its pages. Busy files are
    // counted too, unlike in findRecordsExcept.
    SqlBindings conditions;
    addRecordConditions(conditions, filter);
    const std::string sql = "SELECT count(*) FROM Record" + conditions.where();
    return query(sql, conditions, 0,
                 [](sqlite::Statement& stmt) { return stmt.step() == sqlite::kRow ? stmt.columnInt(0) : 0; });
}

bool CDataStore::deleteRecords(const char* device, int64_t startFrom, int64_t startTo, int events)
{
    SqlBindings conditions;
    addDeviceAndTime(conditions, device, startFrom, startTo);
    // A negative value adds no condition, and only then can a row whose EVENTS is NULL be deleted,
    // since NULL satisfies neither test.
    if (events == 0) {
        conditions.add("EVENTS = ?");
        conditions.value(int32_t(0));
    } else if (events > 0) {
        conditions.add("(EVENTS & ?) != 0");
        conditions.value(int32_t(events));
    }
    // With no device, no bounds and negative events there is no WHERE, and the whole table is
    // emptied. Only rows go; the files are not touched.
    const std::string sql = "DELETE FROM Record" + conditions.where();
    // True even when no row matched, unlike deleteRecordRow.
    return change(sql, conditions, [](sqlite::Database&) { return true; });
}

bool CDataStore::getRecordRow(int id, av::StoreRecord* out)
{
    if (!out)
        return false;
    const std::string sql = std::string("SELECT ") + kRecordColumns + " FROM Record WHERE ID = ?";
    return query(sql, byId(id), 0, rowsInto(out, 1, readRecordRow)) == 1;
}

bool CDataStore::findRecordByName(const char* fileName, av::StoreRecord* out)
{
    if (!fileName || !out)
        return false;
    // File names need not be unique, so the order is what makes the single row a definite choice.
    const std::string sql =
        std::string("SELECT ") + kRecordColumns + " FROM Record WHERE FILE_NAME = ? ORDER BY ID ASC LIMIT 1";
    SqlBindings name;
    name.value(std::string(fileName));
    return query(sql, name, 0, rowsInto(out, 1, readRecordRow)) == 1;
}

bool CDataStore::insertEvent(av::StoreEventRecord* ev)
{
    if (!ev)
        return false;
    const std::string sql = std::string("INSERT INTO Event(") + kEventColumns + ") VALUES(NULL,?,?,?,?,?)";
    // Same order as kEventColumns without ID.
    SqlBindings values;
    values.value(ev->type);
    values.text(ev->device, sizeof(ev->device));
    values.value(ev->startTime);
    values.text(ev->name, sizeof(ev->name));
    values.text(ev->memo, sizeof(ev->memo));
    return change(sql, values, [ev](sqlite::Database& db) {
        ev->id = static_cast<int32_t>(db.lastInsertRowId());
        return true;
    });
}

bool CDataStore::deleteEventRow(int id)
{
    const std::string sql = "DELETE FROM Event WHERE ID = ?";
    return change(sql, byId(id), anyRowChanged);
}

int CDataStore::findEvents(const char* device, int64_t startFrom, int64_t startTo, int events,
                           av::StoreEventRecord* out, int max)
{
    if (!out || max <= 0)
        return 0;
    SqlBindings conditions;
    addEventConditions(conditions, device, startFrom, startTo, events);
    // Bound after the conditions, because LIMIT is the last placeholder.
    conditions.value(int32_t(max));
    const std::string sql = std::string("SELECT ") + kEventColumns + " FROM Event" + conditions.where() + kOrder + " LIMIT ?";
    return query(sql, conditions, 0, rowsInto(out, max, readEventRow));
}

bool CDataStore::dumpEvents(const char* device, int64_t startFrom, int64_t startTo, int events)
{
    SqlBindings conditions;
    addEventConditions(conditions, device, startFrom, startTo, events);
    const std::string sql = std::string("SELECT ") + kEventColumns + " FROM Event" + conditions.where();
    // The printing happens inside the callback, so the lock is held until the last row is out and
    // other callers wait for it.
    return query(sql, conditions, false, [](sqlite::Statement& stmt) {
        int rc;
        while ((rc = stmt.step()) == sqlite::kRow) {
            for (int i = 0; i < stmt.columnCount(); ++i) {
                // Kept in a local so that the text outlives the printf call that uses it.
                const std::string value = stmt.columnText(i);
                std::printf("%s = %s\n", stmt.columnName(i), stmt.isNull(i) ? "NULL" : value.c_str());
            }
            std::printf("\n");
        }
        // False when stepping stopped on an error, even though earlier rows are already printed;
        // no matching row at all is still true.
        return rc == sqlite::kDone;
    });
}

bool CDataStore::getEventRow(int id, av::StoreEventRecord* out)
{
    if (!out)
        return false;
    const std::string sql = std::string("SELECT ") + kEventColumns + " FROM Event WHERE ID = ?";
    return query(sql, byId(id), 0, rowsInto(out, 1, readEventRow)) == 1;
}

int CDataStore::findRecordsByDevice(const char* device, int offset, av::StoreRecord* out, int max)
{
    if (!out || max <= 0)
        return 0;
    SqlBindings conditions;
    // Zero bounds add nothing, which leaves the device as the only possible condition.
    addDeviceAndTime(conditions, device, 0, 0);
    conditions.value(int32_t(max));
    conditions.value(int32_t(offset < 0 ? 0 : offset));
    const std::string sql =
        std::string("SELECT ") + kRecordColumns + " FROM Record" + conditions.where() + kOrder + " LIMIT ? OFFSET ?";
    return query(sql, conditions, 0, rowsInto(out, max, readRecordRow));
}

int CDataStore::findUnfinishedRecords(int offset, av::StoreRecord* out, int max)
{
    if (!out || max <= 0)
        return 0;
    SqlBindings conditions;
    // The brackets keep the OR together should another condition be joined to it.
    conditions.add("(STOP_TIME IS NULL OR STOP_TIME = 0)");
    conditions.value(int32_t(max));
    // Rows leave this selection once they get a stop time, so a caller that pages by offset must
    // not finish rows between pages.
    conditions.value(int32_t(offset < 0 ? 0 : offset));
    const std::string sql =
        std::string("SELECT ") + kRecordColumns + " FROM Record" + conditions.where() + " ORDER BY ID LIMIT ? OFFSET ?";
    return query(sql, conditions, 0, rowsInto(out, max, readRecordRow));
}

std::map<std::string, std::string> CDataStore::recordDevicesByPath()
{
    using Paths = std::map<std::string, std::string>;
    const std::string sql = "SELECT FILE_PATH, DEVICE FROM Record WHERE FILE_PATH IS NOT NULL ORDER BY ID";
    // Rows come by ascending ID and each assignment replaces the earlier one: if rows 4 and 7
    // share a path, the map keeps the device of row 7.
    return query(sql, SqlBindings(), Paths(), [](sqlite::Statement& stmt) {
        Paths paths;
        while (stmt.step() == sqlite::kRow)
            paths[stmt.columnText(0)] = stmt.columnText(1);
        return paths;
    });
}
