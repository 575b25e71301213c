/*
 * Wraps the SQLite C API so that connections, prepared statements and transactions are released by
 * their destructors. A Statement is prepared from a Database's handle, takes its binds, and is
 * then stepped row by row with the column readers or run to its end. Failures come back as false,
 * null or a SQLite code, not as exceptions; the text is then read from the Database. A Statement
 * that failed to prepare holds null, which its methods check, so binds fail and columns read as 0
 * or empty.
 */
#include "Sqlite.h"

#include <cstring>

namespace sqlite {

std::unique_ptr<Database> Database::open(const std::string& path, std::string* error)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite leaves db null when it cannot even allocate a connection; the text then comes
        // from the code alone.
        if (error)
            *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // A failed open usually still yields a handle that must be closed. The message belongs to
        // that handle, so it is copied before this.
        sqlite3_close_v2(db);
        return nullptr;
    }
    return std::unique_ptr<Database>(new Database(db));
}

Database::~Database()
{
    sqlite3_close_v2(m_db);
}

int Database::execute(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

int64_t Database::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

const char* Database::errorMessage() const
{
    return sqlite3_errmsg(m_db);
}

int Database::errorCode() const
{
    return sqlite3_errcode(m_db);
}

Statement::Statement(Database& db, const std::string& sql) : m_stmt(nullptr)
{
    // The length includes the terminating zero, which spares SQLite a copy of the text.
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), int(sql.size() + 1), &m_stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

bool Statement::bindInt(int index, int32_t value)
{
    return m_stmt && sqlite3_bind_int(m_stmt, index, value) == SQLITE_OK;
}

bool Statement::bindInt64(int index, int64_t value)
{
    return m_stmt && sqlite3_bind_int64(m_stmt, index, value) == SQLITE_OK;
}

bool Statement::bindText(int index, const char* text)
{
    if (!text)
        return bindNull(index);
    return bindText(index, text, std::strlen(text));
}

bool Statement::bindText(int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string may end
    // before the step.
    return m_stmt && sqlite3_bind_text(m_stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::bindText(int index, const char* text, size_t maxLength)
{
    if (!text)
        return bindNull(index);
    const size_t length = strnlen(text, maxLength);
    return m_stmt && sqlite3_bind_text(m_stmt, index, text, int(length), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::bindNull(int index)
{
    return m_stmt && sqlite3_bind_null(m_stmt, index) == SQLITE_OK;
}

int Statement::step()
{
    return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
}

bool Statement::run()
{
    int rc = step();
    while (rc == kRow)
        rc = step();
    return rc == kDone;
}

bool Statement::isNull(int column) const
{
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int32_t Statement::columnInt(int column) const
{
    return isNull(column) ? 0 : sqlite3_column_int(m_stmt, column);
}

int64_t Statement::columnInt64(int column) const
{
    return isNull(column) ? 0 : sqlite3_column_int64(m_stmt, column);
}

std::string Statement::columnText(int column) const
{
    if (isNull(column))
        return std::string();
    // Text is fetched before its length: the fetch may convert the value, and the byte count must
    // describe the converted form.
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    const int length = sqlite3_column_bytes(m_stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text), size_t(length)) : std::string();
}

void Statement::copyText(int column, char* dest, size_t size) const
{
    if (!dest || size == 0)
        return;
    // Emptied first, so the early returns below leave a terminated string.
    dest[0] = '\0';
    if (isNull(column))
        return;
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (!text)
        return;
    size_t length = size_t(sqlite3_column_bytes(m_stmt, column));
    // With size 8 and a text of 10 bytes, 7 are copied and the zero goes to dest[7].
    if (length > size - 1)
        length = size - 1;
    std::memcpy(dest, text, length);
    dest[length] = '\0';
}

int Statement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

const char* Statement::columnName(int column) const
{
    const char* name = m_stmt ? sqlite3_column_name(m_stmt, column) : nullptr;
    return name ? name : "";
}

Transaction::Transaction(Database& db) : m_db(db), m_active(db.execute("BEGIN") == SQLITE_OK) {}

Transaction::~Transaction()
{
    if (m_active)
        m_db.execute("ROLLBACK");
}

bool Transaction::commit()
{
    if (!m_active)
        return false;
    // Cleared before COMMIT so that the destructor does not roll back again. A refused commit can
    // leave the transaction open, hence the explicit ROLLBACK.
    m_active = false;
    if (m_db.execute("COMMIT") == SQLITE_OK)
        return true;
    m_db.execute("ROLLBACK");
    return false;
}

}  // namespace sqlite
