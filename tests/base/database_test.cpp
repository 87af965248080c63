/*
 * Runs the opening and upgrading of app.db against real SQLite files in a scratch folder. The
 * tests let the app code create, upgrade or refuse a file, then look at the outcome through a
 * separate Peek connection and through the log lines that mention CSDL. The app's own connection
 * sits in one process-wide slot, which the fixture empties around each test. Connections are
 * closed before a file is replaced or opened afresh, so one step does not disturb the next.
 */
#include "base/database.h"

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "scratch.h"

namespace mirvo {
namespace {

using testkit::ScratchDataFolder;
using testkit::slurp;
using testkit::spit;
using ::testing::HasSubstr;

// A plain connection of the test's own, to prepare and inspect files.
class Peek {
public:
    explicit Peek(const std::filesystem::path& file) {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        // Stored even if opening failed, because SQLite usually returns a handle then too, and it
        // still has to be closed.
        db_.reset(raw);
    }
    void exec(const std::string& sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
        // The message is allocated by SQLite and must be released by it; passing null is fine when
        // there was no error.
        sqlite3_free(err);
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // Copied before the finalize below, which ends the life of the text SQLite returned.
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        return out;
    }
    bool has_table_kv() {
        // The type filter matters: one failure case creates an index named kv, which must not
        // count as the table.
        return text("SELECT name FROM sqlite_master WHERE type='table' AND name='kv'") == "kv";
    }

private:
    DbConnection db_;
};

std::vector<std::string> db_log_lines(const std::filesystem::path& log) {
    std::vector<std::string> out;
    std::istringstream in(slurp(log));
    for (std::string line; std::getline(in, line);) {
        // Keeps the database lines and cuts the first 19 characters, so what is compared starts at
        // the level, as in " [INFO] CSDL: ...".
        if (line.find("CSDL") != std::string::npos)
            out.push_back(line.substr(19));
    }
    return out;
}

class DatabaseTest : public ::testing::Test {
protected:
    // Also cleared beforehand, since another test in the same process may have left a connection
    // in the slot.
    void SetUp() override { reset_app_db_for_testing(); }
    void TearDown() override { reset_app_db_for_testing(); }

    std::filesystem::path db_file() const { return data_ / "app.db"; }
    ScratchDataFolder data_;
};

TEST_F(DatabaseTest, NewFileGetsTheSchemaInWalModeAndTheNextStartRunsNothing) {
    open_app_db(data_.path());
    EXPECT_TRUE(app_db_is_open());
    {
        Peek peek(db_file());
        // WAL mode is recorded in the file itself, so this second connection sees it too.
        EXPECT_EQ(peek.text("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(peek.text("PRAGMA user_version"), "1");
        EXPECT_TRUE(peek.has_table_kv());
        peek.exec("INSERT INTO kv VALUES ('a', 'b')");
        EXPECT_EQ(peek.text("SELECT value FROM kv WHERE key = 'a'"), "b");
    }
    EXPECT_EQ(db_log_lines(data_.log_file()),
              std::vector<std::string>{" [INFO] CSDL: da chay buoc 1"});

    // A second start (a fresh process would hold no connection yet) runs no step.
    reset_app_db_for_testing();
    open_app_db(data_.path());
    EXPECT_TRUE(app_db_is_open());
    // Still the one line from the first start, as the log was not cleared in between.
    EXPECT_EQ(db_log_lines(data_.log_file()).size(), 1u);
}

TEST_F(DatabaseTest, OlderAndNewerFilesAreBroughtUpOrLeftAlone) {
    struct Case {
        const char* name;
        const char* prepare;
        const char* version_after;
        bool kv_after;
        std::size_t step_lines;
    };
    // A version 0 file gets the step even when kv is already there, so the step has to cope with
    // an existing table. Versions 7 and -1 still open, but keep their number, gain no table and
    // log nothing.
    const Case cases[] = {
        {"version 0 with kv already there",
         "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)", "1", true, 1},
        {"version 0, other tables", "CREATE TABLE other (x)", "1", true, 1},
        {"version 7", "PRAGMA user_version = 7", "7", false, 0},
        {"version -1", "PRAGMA user_version = -1", "-1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(db_file());
        // The log is removed for each row, so the count at the end covers that row alone.
        std::filesystem::remove(data_.log_file());
        // The temporary connection closes at the end of this statement, before the migration opens
        // the file.
        Peek(db_file()).exec(c.prepare);
        auto db = open_and_migrate_db(data_.path());
        ASSERT_TRUE(db.has_value()) << db.error().wire();
        // Closes the upgraded connection, so the file is not in use when the next row deletes it.
        db->reset();
        Peek peek(db_file());
        EXPECT_EQ(peek.text("PRAGMA user_version"), c.version_after);
        EXPECT_EQ(peek.has_table_kv(), c.kv_after);
        EXPECT_EQ(db_log_lines(data_.log_file()).size(), c.step_lines);
    }
}

TEST_F(DatabaseTest, FailuresAreOneLogLineAndLeaveNoConnection) {
    // Rows hold functions because the scratch folder's path is known only at run time and appears
    // in some of the messages.
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> prepare;  // -> folder
        std::function<std::string(const std::filesystem::path&)> want;  // folder -> log text
    };
    const Case cases[] = {
        {"not a database",
         [](const auto& dir) {
             spit(dir / "app.db", std::string(4096, 'x'));
             return dir;
         },
         [](const auto&) { return std::string(" [LOI] CSDL loi: file is not a database"); }},
        {"missing folder", [](const auto& dir) { return dir / "gone"; },
         [](const auto& folder) {
             return " [LOI] CSDL loi: unable to open database file: " +
                    (folder / "app.db").string();
         }},
        {"a folder named app.db",
         [](const auto& dir) {
             std::filesystem::create_directory(dir / "app.db");
             return dir;
         },
         [](const auto& folder) {
             return " [LOI] CSDL loi: unable to open database file: " +
                    (folder / "app.db").string();
         }},
        {"path not UTF-8", [](const auto& dir) { return dir / "bad\xFFname"; },
         [](const auto&) {
             return std::string(" [LOI] CSDL loi: database path is not valid UTF-8");
         }},
        {"schema step fails",
         [](const auto& dir) {
             Peek p(dir / "app.db");
             // Tables and indexes share one set of names in SQLite, so this index makes the
             // creation of table kv fail. The file's version is still 0, which is what makes the
             // step run.
             p.exec("CREATE TABLE t (a); CREATE INDEX kv ON t (a)");
             return dir;
         },
         [](const auto&) {
             return std::string(" [LOI] CSDL loi: there is already an index named kv");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One row leaves a folder in place of the file, and this call removes either.
        std::filesystem::remove_all(db_file());
        std::filesystem::remove(data_.log_file());
        const auto folder = c.prepare(data_.path());
        open_app_db(folder);
        EXPECT_FALSE(app_db_is_open());
        auto lines = db_log_lines(data_.log_file());
        // Ends the test if the count is wrong, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], ::testing::StartsWith(c.want(folder)));
    }
    // The failed step was rolled back: the version is still 0 and the file is not held locked.
    Peek peek(db_file());
    // This is the file left by the last row, so the schema failure must stay last in the table.
    EXPECT_EQ(peek.text("PRAGMA user_version"), "0");
    EXPECT_FALSE(peek.has_table_kv());
    // The write would fail if a transaction of the failed step were still open.
    peek.exec("CREATE TABLE after_failure (x)");
    // The path that is not UTF-8 was refused without creating anything on disk.
    EXPECT_FALSE(std::filesystem::exists(data_ / "bad\xFFname"));
}

TEST_F(DatabaseTest, SlotKeepsTheFirstConnection) {
    open_app_db(data_.path());
    // The rest only means something if the first connection already holds the slot.
    ASSERT_TRUE(app_db_is_open());
    std::filesystem::remove_all(data_ / "other");
    std::filesystem::create_directory(data_ / "other");
    open_app_db(data_ / "other");  // opened and prepared, then closed again
    EXPECT_TRUE(app_db_is_open());
    EXPECT_EQ(Peek(data_ / "other" / "app.db").text("PRAGMA user_version"), "1");
}

}  // namespace
}  // namespace mirvo
