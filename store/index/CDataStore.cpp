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
const char* const kCreateEventTable =
    "CREATE TABLE if not exists Event(ID INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL,TYPE INTEGER NOT "
    "NULL,DEVICE VARCHAR(45) NOT NULL,START_TIME BIGINT NOT NULL DEFAULT (strftime('%s','now', "
    "'localtime')),NAME VARCHAR(255),MEMO VARCHAR(511));";

const char* const kRecordColumns =
    "ID,DEVICE,START_TIME,STOP_TIME,FILE_NAME,FILE_PATH,FILE_SIZE,DURATION,URL,EVENTS,`type`,recorder,memo";
const char* const kEventColumns = "ID,TYPE,DEVICE,START_TIME,NAME,MEMO";
// Paging must be stable: rows that share a start time keep their order between pages.
const char* const kOrder = " ORDER BY START_TIME,ID";

// The conditions of one statement and the values they bind, in order. Only the presence of a
// condition changes the statement text; every value is bound.
class SqlConditionList {
public:
    void add(std::string condition) { m_conditions.push_back(std::move(condition)); }
    void value(int32_t v) { m_values.push_back(Value{Value::kInt, v, std::string()}); }
    void value(int64_t v) { m_values.push_back(Value{Value::kInt64, v, std::string()}); }
    void value(const std::string& v) { m_values.push_back(Value{Value::kText, 0, v}); }

    // " WHERE a AND b ...", or "" without conditions.
    std::string where() const
    {
        std::string text;
        for (size_t i = 0; i < m_conditions.size(); ++i)
            text += (i == 0 ? " WHERE " : " AND ") + m_conditions[i];
        return text;
    }

    // Binds the values from parameter 1 on; false when a bind fails.
    bool bind(sqlite::Statement& stmt) const
    {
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
        return true;
    }

private:
    struct Value {
        enum Kind { kInt, kInt64, kText } kind;
        int64_t number;
        std::string text;
    };
    std::vector<std::string> m_conditions;
    std::vector<Value> m_values;
};

bool isSet(const char* text)
{
    return text && text[0] != '\0';
}

void addRecordConditions(SqlConditionList& list, const av::RecordFilter* filter)
{
    if (!filter)
        return;
    if (isSet(filter->device)) {
        list.add("DEVICE = ?");
        list.value(std::string(filter->device));
    }
    if (filter->startFrom != 0) {
        list.add("START_TIME >= ?");
        list.value(int64_t(filter->startFrom));
    }
    if (filter->startTo != 0) {
        list.add("START_TIME < ?");
        list.value(int64_t(filter->startTo));
    }
    if (filter->type > 0) {
        list.add("`type` = ?");
        list.value(int32_t(filter->type));
    }
    if (isSet(filter->recorder)) {
        list.add("recorder = ?");
        list.value(std::string(filter->recorder));
    }
}

void addEventConditions(SqlConditionList& list, const char* device, int64_t startFrom, int64_t startTo, int events)
{
    if (isSet(device)) {
        list.add("DEVICE = ?");
        list.value(std::string(device));
    }
    if (startFrom != 0) {
        list.add("START_TIME >= ?");
        list.value(startFrom);
    }
    if (startTo != 0) {
        list.add("START_TIME < ?");
        list.value(startTo);
    }
    // Event codes are single bits, so a mask selects the events of every code it holds.
    if (events != 0) {
        list.add("(TYPE & ?) != 0");
        list.value(int32_t(events));
    }
}

void readRecordRow(const sqlite::Statement& stmt, av::StoreRecord& rec)
{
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

// Steps the statement, copying up to max rows; the number copied.
template <typename Row, typename Reader>
int readRows(sqlite::Statement& stmt, Row* out, int max, Reader read)
{
    int count = 0;
    while (count < max && stmt.step() == sqlite::kRow) {
        read(stmt, out[count]);
        ++count;
    }
    return count;
}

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
    m_open = false;
    m_db.reset();
    // SQLite would open a temporary database for an empty name, and lose it at close.
    if (path.empty())
        return false;
    std::string error;
    std::unique_ptr<sqlite::Database> db = sqlite::Database::open(path, &error);
    if (!db) {
        CLog::warning("CDataStore::openDb. path:%s. %s\n", path.c_str(), error.c_str());
        return false;
    }
    m_db = std::move(db);
    if (!createTables()) {
        CLog::warning("CDataStore::openDb. path:%s. not a usable database\n", path.c_str());
        m_db.reset();
        return false;
    }
    m_open = true;
    return true;
}

void CDataStore::closeDb()
{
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
        sqlite::Transaction transaction(*m_db);
        if (execute(kCreateRecordTable) && execute(kCreateEventTable))
            transaction.commit();
    }
    // The tables may also have been there already; what counts is that both exist now.
    sqlite::Statement stmt(*m_db,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND lower(name) IN ('record','event')");
    return stmt.step() == sqlite::kRow && stmt.columnInt(0) == 2;
}

bool CDataStore::insertRecord(av::StoreRecord* rec)
{
    if (!rec)
        return false;
    static const std::string sql = std::string("INSERT INTO Record(") + kRecordColumns +
                                   ") VALUES(NULL,?,?,?,?,?,?,?,?,?,?,?,?)";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    const bool bound = stmt.bindText(1, rec->device, sizeof(rec->device)) && stmt.bindInt64(2, rec->startTime) &&
                       stmt.bindInt64(3, rec->stopTime) && stmt.bindText(4, rec->fileName, sizeof(rec->fileName)) &&
                       stmt.bindText(5, rec->filePath, sizeof(rec->filePath)) && stmt.bindInt64(6, rec->fileSize) &&
                       stmt.bindInt(7, rec->duration) && stmt.bindText(8, rec->url, sizeof(rec->url)) &&
                       stmt.bindInt(9, rec->events) && stmt.bindInt(10, rec->type) &&
                       stmt.bindText(11, rec->recorder, sizeof(rec->recorder)) &&
                       stmt.bindText(12, rec->memo, sizeof(rec->memo));
    if (!bound || !stmt.run()) {
        logFailure(*m_db, sql);
        return false;
    }
    rec->id = static_cast<int32_t>(m_db->lastInsertRowId());
    return true;
}

bool CDataStore::updateRecord(const av::StoreRecord* rec)
{
    if (!rec)
        return false;
    // By path: the newest row of that path is the file just written; older rows of a reused
    // path belong to files that were replaced and keep their figures.
    static const std::string byId = "UPDATE Record SET STOP_TIME = ?, FILE_SIZE = ?, DURATION = ?, EVENTS = ? WHERE ID = ?";
    static const std::string byPath =
        "UPDATE Record SET STOP_TIME = ?, FILE_SIZE = ?, DURATION = ?, EVENTS = ? "
        "WHERE ID = (SELECT MAX(ID) FROM Record WHERE FILE_PATH = ?)";
    const std::string& sql = rec->id != 0 ? byId : byPath;
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    bool bound = stmt.bindInt64(1, rec->stopTime) && stmt.bindInt64(2, rec->fileSize) &&
                 stmt.bindInt(3, rec->duration) && stmt.bindInt(4, rec->events);
    bound = bound && (rec->id != 0 ? stmt.bindInt(5, rec->id) : stmt.bindText(5, rec->filePath, sizeof(rec->filePath)));
    if (!bound || !stmt.run()) {
        logFailure(*m_db, sql);
        return false;
    }
    return m_db->changes() > 0;
}

bool CDataStore::deleteRecordRow(int id)
{
    static const std::string sql = "DELETE FROM Record WHERE ID = ?";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    if (!stmt.bindInt(1, int32_t(id)) || !stmt.run()) {
        logFailure(*m_db, sql);
        return false;
    }
    return m_db->changes() > 0;
}

int CDataStore::findRecords(const av::RecordFilter* filter, int offset, av::StoreRecord* out, int max)
{
    return findRecordsExcept(filter, std::vector<std::string>(), offset, out, max);
}

int CDataStore::findRecordsExcept(const av::RecordFilter* filter, const std::vector<std::string>& busyPaths,
                                  int offset, av::StoreRecord* out, int max)
{
    if (!out || max <= 0)
        return 0;
    SqlConditionList conditions;
    addRecordConditions(conditions, filter);
    if (!busyPaths.empty()) {
        std::string placeholders;
        for (size_t i = 0; i < busyPaths.size(); ++i) {
            placeholders += i == 0 ? "?" : ",?";
            conditions.value(busyPaths[i]);
        }
        conditions.add("(FILE_PATH IS NULL OR FILE_PATH NOT IN (" + placeholders + "))");
    }
    conditions.value(int32_t(max));
    if (offset >= 0)
        conditions.value(int32_t(offset));
    const std::string sql = std::string("SELECT ") + kRecordColumns + " FROM Record" + conditions.where() + kOrder +
                            (offset >= 0 ? " LIMIT ? OFFSET ?" : " LIMIT ?");
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return 0;
    sqlite::Statement stmt(*m_db, sql);
    if (!conditions.bind(stmt))
        return 0;
    return readRows(stmt, out, max, readRecordRow);
}

int CDataStore::countRecords(const av::RecordFilter* filter)
{
    SqlConditionList conditions;
    addRecordConditions(conditions, filter);
    const std::string sql = "SELECT count(*) FROM Record" + conditions.where();
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return 0;
    sqlite::Statement stmt(*m_db, sql);
    if (!conditions.bind(stmt) || stmt.step() != sqlite::kRow)
        return 0;
    return stmt.columnInt(0);
}

bool CDataStore::deleteRecords(const char* device, int64_t startFrom, int64_t startTo, int events)
{
    SqlConditionList conditions;
    addEventConditions(conditions, device, startFrom, startTo, 0);
    if (events == 0) {
        conditions.add("EVENTS = ?");
        conditions.value(int32_t(0));
    } else if (events > 0) {
        conditions.add("(EVENTS & ?) != 0");
        conditions.value(int32_t(events));
    }
    const std::string sql = "DELETE FROM Record" + conditions.where();
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    if (!conditions.bind(stmt) || !stmt.run()) {
        logFailure(*m_db, sql);
        return false;
    }
    return true;
}

bool CDataStore::getRecordRow(int id, av::StoreRecord* out)
{
    if (!out)
        return false;
    static const std::string sql = std::string("SELECT ") + kRecordColumns + " FROM Record WHERE ID = ?";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    if (!stmt.bindInt(1, int32_t(id)) || stmt.step() != sqlite::kRow)
        return false;
    readRecordRow(stmt, *out);
    return true;
}

bool CDataStore::findRecordByName(const char* fileName, av::StoreRecord* out)
{
    if (!fileName || !out)
        return false;
    static const std::string sql =
        std::string("SELECT ") + kRecordColumns + " FROM Record WHERE FILE_NAME = ? ORDER BY ID ASC LIMIT 1";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    if (!stmt.bindText(1, fileName) || stmt.step() != sqlite::kRow)
        return false;
    readRecordRow(stmt, *out);
    return true;
}

bool CDataStore::insertEvent(av::StoreEventRecord* ev)
{
    if (!ev)
        return false;
    static const std::string sql = std::string("INSERT INTO Event(") + kEventColumns + ") VALUES(NULL,?,?,?,?,?)";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    const bool bound = stmt.bindInt(1, ev->type) && stmt.bindText(2, ev->device, sizeof(ev->device)) &&
                       stmt.bindInt64(3, ev->startTime) && stmt.bindText(4, ev->name, sizeof(ev->name)) &&
                       stmt.bindText(5, ev->memo, sizeof(ev->memo));
    if (!bound || !stmt.run()) {
        logFailure(*m_db, sql);
        return false;
    }
    ev->id = static_cast<int32_t>(m_db->lastInsertRowId());
    return true;
}

bool CDataStore::deleteEventRow(int id)
{
    static const std::string sql = "DELETE FROM Event WHERE ID = ?";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    if (!stmt.bindInt(1, int32_t(id)) || !stmt.run()) {
        logFailure(*m_db, sql);
        return false;
    }
    return m_db->changes() > 0;
}

int CDataStore::findEvents(const char* device, int64_t startFrom, int64_t startTo, int events,
                           av::StoreEventRecord* out, int max)
{
    if (!out || max <= 0)
        return 0;
    SqlConditionList conditions;
    addEventConditions(conditions, device, startFrom, startTo, events);
    conditions.value(int32_t(max));
    const std::string sql = std::string("SELECT ") + kEventColumns + " FROM Event" + conditions.where() + kOrder + " LIMIT ?";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return 0;
    sqlite::Statement stmt(*m_db, sql);
    if (!conditions.bind(stmt))
        return 0;
    return readRows(stmt, out, max, readEventRow);
}

bool CDataStore::dumpEvents(const char* device, int64_t startFrom, int64_t startTo, int events)
{
    SqlConditionList conditions;
    addEventConditions(conditions, device, startFrom, startTo, events);
    const std::string sql = std::string("SELECT ") + kEventColumns + " FROM Event" + conditions.where();
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    if (!conditions.bind(stmt))
        return false;
    int rc;
    while ((rc = stmt.step()) == sqlite::kRow) {
        for (int i = 0; i < stmt.columnCount(); ++i) {
            const std::string value = stmt.columnText(i);
            std::printf("%s = %s\n", stmt.columnName(i), stmt.isNull(i) ? "NULL" : value.c_str());
        }
        std::printf("\n");
    }
    return rc == sqlite::kDone;
}

bool CDataStore::getEventRow(int id, av::StoreEventRecord* out)
{
    if (!out)
        return false;
    static const std::string sql = std::string("SELECT ") + kEventColumns + " FROM Event WHERE ID = ?";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return false;
    sqlite::Statement stmt(*m_db, sql);
    if (!stmt.bindInt(1, int32_t(id)) || stmt.step() != sqlite::kRow)
        return false;
    readEventRow(stmt, *out);
    return true;
}

int CDataStore::findRecordsByDevice(const char* device, int offset, av::StoreRecord* out, int max)
{
    if (!out || max <= 0)
        return 0;
    SqlConditionList conditions;
    if (isSet(device)) {
        conditions.add("DEVICE = ?");
        conditions.value(std::string(device));
    }
    conditions.value(int32_t(max));
    conditions.value(int32_t(offset < 0 ? 0 : offset));
    const std::string sql =
        std::string("SELECT ") + kRecordColumns + " FROM Record" + conditions.where() + kOrder + " LIMIT ? OFFSET ?";
    comn::AutoLock lock(m_lock);
    if (!m_db)
        return 0;
    sqlite::Statement stmt(*m_db, sql);
    if (!conditions.bind(stmt))
        return 0;
    return readRows(stmt, out, max, readRecordRow);
}
