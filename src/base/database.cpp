/*
 * Opens the SQLite file, sets up the connection, and brings the schema up to date by comparing the
 * version number stored in the file with the list of steps. SQLite failures become error results
 * carrying SQLite's text. Start-up logs such a failure instead of passing it on, and otherwise
 * keeps the connection in one mutex-guarded slot for the whole process.
 */
#include "base/database.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "base/c_handle.h"
#include "base/log.h"
#include "base/text.h"

namespace mirvo {
namespace {

// A file records only how many steps it has had, so new steps go at the end; an edited or
// reordered old entry would not reach files already past it.
constexpr std::array<std::string_view, 1> kSchemaSteps = {
    "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

constexpr int kBusyTimeoutMs = 5000;
// foreign_keys and synchronous belong to the connection, not the file, so they are set on every
// open.
constexpr const char* kConnectionPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;";

using Stmt = CHandle<sqlite3_stmt, sqlite3_finalize>;

Unexpected db_fail(std::string text) {
    return fail(kDbError, std::move(text));
}

std::string message_of(sqlite3* db, int rc) {
    return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// Runs a batch of statements one after the other; rows that a pragma answers with are fine.
Result<void> exec(sqlite3* db, const std::string& sql) {
    char* raw = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &raw);
    // SQLite allocates the message, so it must go back through sqlite3_free; it stays null on
    // success.
    CHandle<char, sqlite3_free> err(raw);
    if (rc == SQLITE_OK)
        return ok();
    return db_fail(err ? std::string(err.get()) : message_of(db, rc));
}

Result<std::int64_t> user_version(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr);
    Stmt stmt(raw);
    if (rc != SQLITE_OK)
        return db_fail(message_of(db, rc));
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW)
        return db_fail(message_of(db, rc));
    if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) {
        return db_fail("schema version is not an integer");
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

struct Slot {
    std::mutex mu;
    DbConnection db;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

void DbCloser::operator()(sqlite3* db) const noexcept {
    sqlite3_close_v2(db);
}

std::span<const std::string_view> schema_steps() {
    return kSchemaSteps;
}

Result<DbConnection> open_and_migrate_db(const std::filesystem::path& folder) {
    const std::string path = (folder / "app.db").string();
    if (!is_valid_utf8(path))
        return db_fail("database path is not valid UTF-8: " + lossy_utf8(path));
    // c_str() would end at the NUL and name a different file.
    if (path.find('\0') != std::string::npos)
        return db_fail("database path holds a NUL character");

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(
        path.c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    DbConnection db(raw);  // owned before the code is looked at: open gives a handle on failure too
    if (rc != SQLITE_OK) {
        std::string text = message_of(db.get(), rc);
        // The low byte is the primary code, so extended variants of the cannot-open error match
        // too.
        if ((rc & 0xff) == SQLITE_CANTOPEN)
            text += ": " + path;
        return db_fail(std::move(text));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    MI_TRY(exec(db.get(), kConnectionPragmas));

    MI_ASSIGN_OR_RETURN(std::int64_t version, user_version(db.get()));
    // A negative version counts as newer than every step this program knows.
    if (version < 0)
        return db;
    const auto steps = schema_steps();
    // A file at version 0 runs n = 1, which is steps[0], and becomes version 1. On the next open n
    // starts at 2, past the single step, so nothing runs; a version above the last step also runs
    // nothing.
    for (std::size_t n = static_cast<std::size_t>(version) + 1; n <= steps.size(); ++n) {
        // user_version is written inside the transaction, so a step and its count are committed
        // together or not at all.
        const std::string batch = "BEGIN; " + std::string(steps[n - 1]) +
                                  "; PRAGMA user_version = " + std::to_string(n) + "; COMMIT;";
        // On failure the caller closes the connection, which rolls the open transaction back.
        MI_TRY(exec(db.get(), batch));
        write_log(kLogInfo, "CSDL: da chay buoc " + std::to_string(n));
    }
    return db;
}

void open_app_db(const std::filesystem::path& folder) {
    auto opened = open_and_migrate_db(folder);
    if (!opened.has_value()) {
        const Error& e = opened.error();
        write_log(kLogError, "CSDL loi: " + (e.args.empty() ? e.key : e.args.front()));
        return;
    }
    auto& s = slot();
    std::lock_guard lock(s.mu);
    // When a connection is already held, the new one is closed as opened goes out of scope.
    if (!s.db)
        s.db = std::move(opened).value();
}

bool app_db_is_open() {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    return s.db != nullptr;
}

void reset_app_db_for_testing() {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    s.db.reset();
}

}  // namespace mirvo
