#pragma once

// Owners of SQLite objects: a connection, a prepared statement and a transaction.
//
// Threading: an object is used by one thread at a time; the owner (CDataStore) serialises
// every use of a connection and of its statements with its own lock. Statements must end
// before their connection does.
//
// Values only ever reach SQL as bound parameters; Database::execute takes fixed text only.
// Binds are typed: passing any other type than the one named is a compile error, so nothing
// is narrowed silently.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sqlite {

// SQLite's codes for "a row is ready" and "finished", named for the reader.
constexpr int kRow = SQLITE_ROW;
constexpr int kDone = SQLITE_DONE;

class Database {
public:
    // Opens the file read-write, creating it when missing. Null when SQLite gives no usable
    // connection; *error (when given) then holds its message.
    static std::unique_ptr<Database> open(const std::string& path, std::string* error = nullptr);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs fixed statement text (no values) with sqlite3_exec. SQLITE_OK (0) or SQLite's code.
    int execute(const char* sql);

    int64_t lastInsertRowId() const;
    // Rows changed by the last insert, update or delete.
    int changes() const;
    const char* errorMessage() const;
    int errorCode() const;

    sqlite3* handle() const { return m_db; }

private:
    explicit Database(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
};

class Statement {
public:
    // Prepares the whole text; isValid() tells whether that worked.
    Statement(Database& db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }

    // Binds parameter `index` (1-based). False when the statement is invalid or SQLite refuses.
    bool bindInt(int index, int32_t value);
    bool bindInt64(int index, int64_t value);
    // The text up to its terminating zero; null binds NULL.
    bool bindText(int index, const char* text);
    bool bindText(int index, const std::string& text);
    // At most maxLength bytes of a fixed array that may lack its terminating zero.
    bool bindText(int index, const char* text, size_t maxLength);
    bool bindNull(int index);
    template <typename T> bool bindInt(int, T) = delete;
    template <typename T> bool bindInt64(int, T) = delete;

    // One step: kRow, kDone or SQLite's error code (also for an invalid statement).
    int step();
    // Steps to the end; true when it finished with kDone.
    bool run();

    // Column readers of the current row; a NULL column reads as 0 or as empty text.
    bool isNull(int column) const;
    int32_t columnInt(int column) const;
    int64_t columnInt64(int column) const;
    std::string columnText(int column) const;
    // Copies at most size - 1 bytes and a terminating zero into dest.
    void copyText(int column, char* dest, size_t size) const;
    int columnCount() const;
    // The column's name; "" for an invalid statement.
    const char* columnName(int column) const;

private:
    sqlite3_stmt* m_stmt;
};

// Begins a transaction at construction; rolls it back at destruction unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return m_active; }
    // True when the transaction was active and its commit succeeded.
    bool commit();

private:
    Database& m_db;
    bool m_active;
};

}  // namespace sqlite
