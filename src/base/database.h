#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"

struct sqlite3;

namespace mirvo {

/// Error key of a database failure; its one argument is the database layer's text. It is only
/// logged, never shown.
inline constexpr std::string_view kDbError = "db";

/// The SQL of each schema step; step n is at index n - 1, and "PRAGMA user_version" counts the
/// steps a file has already had.
std::span<const std::string_view> schema_steps();

/// Closes a connection with sqlite3_close_v2, which rolls back a transaction left open.
struct DbCloser {
    void operator()(sqlite3* db) const noexcept;
};
/// An open connection.
using DbConnection = std::unique_ptr<sqlite3, DbCloser>;

/// Opens (creating when missing) "app.db" in the folder with a 5 s busy timeout and
/// write-ahead logging, and runs the schema steps the file has not had yet, each in its own
/// transaction, logging "CSDL: da chay buoc <n>" for each. A failed step is rolled back.
Result<DbConnection> open_and_migrate_db(const std::filesystem::path& folder);

/// Start-up: opens and prepares "app.db" in the data folder and keeps the connection until the
/// process ends. A failure writes one "LOI" line "CSDL loi: <text>" and the program goes on
/// without the database.
void open_app_db(const std::filesystem::path& folder);

/// Whether the process holds its database connection.
bool app_db_is_open();

/// Closes and forgets the held connection. Tests only.
void reset_app_db_for_testing();

}  // namespace mirvo
