/*
 * Runs the whole start sequence against fakes and checks the files, log lines and recorded calls
 * it leaves. The order is data folder and log, database, tray, window size, reveal fallback, and
 * last the reset that turns close_to_tray and autostart off. A failed folder or tray step ends the
 * start, while a failed database is only logged. The folder, settings, reveal, database and
 * language are process-wide, so the fixture resets them around each test, and tests with a table
 * do so again for each case.
 */
#include "shell/setup.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/data_dir.h"
#include "base/database.h"
#include "base/i18n.h"
#include "base/scratch.h"
#include "base/settings.h"
#include "shell/reveal.h"
#include "shell/start.h"
#include "shell_fakes.h"
#include "support/fixtures.h"

namespace mirvo::shell {
namespace {

// The registration as a flag, each operation recorded.
class FakeAutostartPlatform : public AutostartPlatform {
public:
    // Kept between calls, so a later query sees what enable or disable did. The test with
    // autostart on depends on this to get its second "query", "disable" pair.
    bool registered = false;
    std::vector<std::string> ops;
    Result<AutostartState> query() override {
        ops.push_back("query");
        return registered ? AutostartState::Enabled : AutostartState::Disabled;
    }
    Result<void> enable() override {
        ops.push_back("enable");
        registered = true;
        return ok();
    }
    Result<void> disable() override {
        ops.push_back("disable");
        registered = false;
        return ok();
    }
};

// The settings host of the real shell syncs the registration itself.
class FakeSettingsHost : public test::FakeShell {
public:
    explicit FakeSettingsHost(AutostartPlatform& a) : autostart_(a) {}
    void sync_autostart() override {
        calls.push_back("sync autostart");
        // The shell:: prefix is needed: inside the class the plain name finds the member, which
        // takes no argument and hides the free function.
        shell::sync_autostart(autostart_);
    }

private:
    AutostartPlatform& autostart_;
};

class FakeSetupPlatform : public SetupPlatform {
public:
    // Declared before host, whose initialiser refers to it. Members are built in this order and
    // destroyed in reverse, so the reference held by host stays valid for as long as host lives.
    FakeAutostartPlatform autostart_platform;
    FakeSettingsHost host{autostart_platform};
    test::FakeWindow window_fake;
    std::optional<TrayIconSpec> tray;
    bool tray_fails = false;
    std::vector<bool> fallbacks;

    FakeSetupPlatform() {
        // The second rectangle, the work area, is 40 pixels lower than the monitor, so the
        // expected position tells which of the two was used for centring.
        window_fake.primary = MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
        window_fake.outer = std::pair<std::uint32_t, std::uint32_t>{1382, 832};
    }
    SettingsHost& settings_host() override { return host; }
    AutostartPlatform& autostart() override { return autostart_platform; }
    Result<void> create_tray(const TrayIconSpec& spec) override {
        // Returns before the spec is stored, so after a failure the tray member stays empty.
        if (tray_fails)
            return fail("tray", "no status area");
        tray = spec;
        return ok();
    }
    WindowPlatform& window() override { return window_fake; }
    // Only notes the flag; the delay and the showing of the window are not run in these tests.
    Result<void> start_reveal_fallback(bool hidden) override {
        fallbacks.push_back(hidden);
        return ok();
    }
};

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path is set here. The folder itself must not exist yet, because the first-start
        // test checks that setup creates it.
        data_ = scratch_ / "data";
        ::setenv("APP_DATA_DIR", data_.c_str(), 1);
        reset_all();
    }
    void TearDown() override {
        ::unsetenv("APP_DATA_DIR");
        reset_all();
    }
    // Static and free of file work, so a test can call it between cases after clearing the folder.
    // Without it the settings, language or open database of one case would carry over into the
    // next.
    static void reset_all() {
        reset_data_folder_for_testing();
        reset_settings_store_for_testing();
        reset_reveal_for_testing();
        reset_app_db_for_testing();
        set_lang("vi");
    }
    std::string log() const { return testkit::slurp(data_ / "logs" / "app.log"); }
    // The log's messages, without the time stamp.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        std::string text = log();
        std::size_t pos = 0;
        while (pos < text.size()) {
            // On a last line without a newline, end is npos: substr then takes the rest of the
            // text, and pos jumps to the size, which ends the loop.
            const std::size_t end = text.find('\n', pos);
            std::string line = text.substr(pos, end - pos);
            // The time stamp stands before the first bracket, so cutting there drops it. Every log
            // line must contain a bracket, or substr would throw.
            const std::size_t level = line.find('[');
            // In "[DO] [+12ms] text" the elapsed part starts at 5 and its "] " is at 11, so 11 + 2
            // - 5 = 8 characters are erased. Tests can then compare messages without depending on
            // how long a step took.
            std::string msg = line.substr(level);
            // "[DO] [+12ms] text" -> "[DO] text"
            if (const auto t = msg.find("[+"); t != std::string::npos)
                msg.erase(t, msg.find("] ", t) + 2 - t);
            out.push_back(msg);
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    // The text is written just as given, broken JSON included. The folder is created first because
    // setup has not run yet at this point.
    void write_settings(std::string_view text) {
        std::filesystem::create_directories(data_);
        testkit::spit(data_ / "settings.json", text);
    }

    testkit::TempDir scratch_;
    std::filesystem::path data_;
    FakeSetupPlatform platform_;
};

TEST_F(SetupTest, FirstStartCreatesTheFolderAndRunsEveryStepInOrder) {
    ASSERT_FALSE(std::filesystem::exists(data_));
    ASSERT_TRUE(setup(platform_, false).has_value());

    EXPECT_TRUE(std::filesystem::is_directory(data_ / "logs"));
    EXPECT_EQ(data_folder(), data_);
    EXPECT_EQ(data_folder(), app_data_dir());  // one folder for both modes
    // These lines also pin the order: the database step comes before the line that says the base
    // is done, and the setup line is last.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "[INFO] khoi dong Mirvo Image 0.1.1",
                                  "[INFO] CSDL: da chay buoc 1",
                                  "[DO] nen xong (CSDL da mo)",
                                  "[DO] setup: xong",
                              }));
    EXPECT_TRUE(app_db_is_open());
    EXPECT_TRUE(std::filesystem::exists(data_ / "app.db"));

    // The tray in the default language, the window sized and centred, the fallback started.
    ASSERT_TRUE(platform_.tray.has_value());
    EXPECT_EQ(platform_.tray->id, "main");
    EXPECT_EQ(platform_.tray->menu.at(0).text, "Mở");
    // The window is centred in the 1920x1040 work area: (1920 - 1382) / 2 = 269 and (1040 - 832) /
    // 2 = 104. With the full height of 1080 the second number would be 124.
    EXPECT_EQ(
        platform_.window_fake.log,
        (std::vector<std::string>{"min 1020x660", "pos 0,0", "size 1382x832", "pos 269,104"}));
    EXPECT_EQ(platform_.fallbacks, std::vector<bool>{false});
    EXPECT_FALSE(hidden_start());

    // Defaults in force, then the default close_to_tray reset and saved.
    const Settings now = settings_snapshot();
    EXPECT_FALSE(now.close_to_tray);
    EXPECT_FALSE(now.autostart);
    EXPECT_EQ(now.lang, "vi");
    auto saved = parse_settings_text(testkit::slurp(data_ / "settings.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->close_to_tray);
    // A result of 0 from rfind with start 0 means the string begins with this text. The payload
    // after it is left unchecked.
    EXPECT_EQ(platform_.host.calls.back().rfind("emit settings-changed ", 0), 0u);
    // One query and no change, as the setting and the registration are both off.
    EXPECT_EQ(platform_.autostart_platform.ops, std::vector<std::string>{"query"});
}

TEST_F(SetupTest, SettingsFileCases) {
    struct Case {
        std::string name;
        std::string file;
        std::string lang;
        std::string theme;
        bool backup;  // an unreadable file is kept beside the rewritten one
    };
    // A file that cannot be read is dropped as a whole: one field of the wrong type, or a
    // byte-order mark, also loses the valid "en" beside it. Unknown values are milder: the file
    // still parses, only those values fall back, and no backup is made.
    const Case cases[] = {
        {"lang only", R"({"lang":"en"})", "en", "dark", false},
        {"byte-order mark", "\xEF\xBB\xBF{\"lang\":\"en\",\"theme\":\"light\"}", "vi", "dark",
         true},
        {"broken JSON", R"({"lang":"en",)", "vi", "dark", true},
        {"wrong field type", R"({"lang":"en","autostart":"yes"})", "vi", "dark", true},
        {"unknown values normalised", R"({"lang":"de","theme":"blue"})", "vi", "dark", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_);
        reset_all();
        write_settings(c.file);
        // A new platform for each case, so that its records start empty; the fixture's own one is
        // not used here.
        FakeSetupPlatform platform;
        ASSERT_TRUE(setup(platform, false).has_value());
        EXPECT_EQ(current_lang(), c.lang);
        const Settings now = settings_snapshot();
        EXPECT_EQ(now.lang, c.lang);
        EXPECT_EQ(now.theme, c.theme);
        EXPECT_EQ(now.accent, "auto");
        EXPECT_EQ(now.font_scale, 1.0f);
        EXPECT_FALSE(now.start_hidden);
        EXPECT_FALSE(now.close_to_tray);
        // The menu text follows the file's language, so the language has to be set before the tray
        // is built.
        EXPECT_EQ(platform.tray->menu.at(0).text, c.lang == "en" ? "Open" : "Mở");
        // Nothing about the settings file is logged; it is rewritten by the reset.
        EXPECT_EQ(log_messages().size(), 4u);
        EXPECT_TRUE(parse_settings_text(testkit::slurp(data_ / "settings.json")).has_value());
        EXPECT_EQ(std::filesystem::exists(data_ / "settings.json.bak"), c.backup);
        if (c.backup) {
            // The backup must hold the user's bytes unchanged, not a repaired or normalised
            // version.
            EXPECT_EQ(testkit::slurp(data_ / "settings.json.bak"), c.file);
        }
    }
}

TEST_F(SetupTest, HiddenStartKeepsTheWindowHiddenButMakesTheTray) {
    struct Case {
        bool flag;
        std::string file;
        bool hidden;
    };
    // Either the flag or the saved setting is enough to hide, and a saved false does not cancel
    // the flag. An empty file text means that no settings file is written, so the defaults apply.
    const Case cases[] = {
        {true, "", true},
        {false, R"({"start_hidden":true})", true},
        {true, R"({"start_hidden":false})", true},
        {false, R"({"start_hidden":false})", false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(data_);
        reset_all();
        if (!c.file.empty())
            write_settings(c.file);
        FakeSetupPlatform platform;
        ASSERT_TRUE(setup(platform, c.flag).has_value());
        EXPECT_EQ(hidden_start(), c.hidden) << c.flag << c.file;
        EXPECT_EQ(platform.fallbacks, std::vector<bool>{c.hidden});
        EXPECT_TRUE(platform.tray.has_value());
        // Sizing happens all the same; it never shows the window.
        EXPECT_EQ(platform.window_fake.log.size(), 4u);
    }
}

TEST_F(SetupTest, AutostartOnAtStartIsRegisteredThenRemovedByTheReset) {
    write_settings(R"({"autostart":true,"close_to_tray":false})");
    ASSERT_TRUE(setup(platform_, false).has_value());
    // The first pair comes from the sync at start, which finds the setting on and nothing
    // registered. The second pair follows once the reset has switched the setting off.
    EXPECT_EQ(platform_.autostart_platform.ops,
              (std::vector<std::string>{"query", "enable", "query", "disable"}));
    EXPECT_FALSE(platform_.autostart_platform.registered);
    EXPECT_FALSE(settings_snapshot().autostart);
    EXPECT_FALSE(parse_settings_text(testkit::slurp(data_ / "settings.json"))->autostart);
}

TEST_F(SetupTest, NothingToResetWritesNothing) {
    write_settings(R"({"close_to_tray":false,"autostart":false})");
    ASSERT_TRUE(setup(platform_, false).has_value());
    // The raw text is compared, not the parsed settings, so a rewrite that adds fields or changes
    // their order would show up.
    EXPECT_EQ(testkit::slurp(data_ / "settings.json"),
              R"({"close_to_tray":false,"autostart":false})");
    EXPECT_TRUE(platform_.host.calls.empty());
}

TEST_F(SetupTest, LogsNameTakenByAFileEndsTheStartBeforeAnyWindow) {
    std::filesystem::create_directories(data_);
    // A plain file under this name keeps the logs folder from being created, which is the first
    // thing that can stop the start.
    testkit::spit(data_ / "logs", "not a folder");
    auto r = setup(platform_, false);
    ASSERT_FALSE(r.has_value());
    const std::string message = setup_failure_message(r.error());
    // Only the beginning is compared, because the system's own error text follows the last colon.
    EXPECT_EQ(
        message.rfind("Failed to setup app: cannot create " + (data_ / "logs").string() + ": ", 0),
        0u)
        << message;
    // A failed start must leave no data folder set and none of the later steps begun.
    EXPECT_FALSE(data_folder().has_value());
    EXPECT_FALSE(platform_.tray.has_value());
    EXPECT_TRUE(platform_.window_fake.log.empty());
    EXPECT_TRUE(platform_.fallbacks.empty());
    EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "app.db"));
}

TEST_F(SetupTest, LogsNameTakenByAFileExitsWith101) {
    // The threadsafe style runs the test binary anew for the child and not just a fork of this
    // process, so the child goes through SetUp and the lines above the death test itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::filesystem::create_directories(data_);
    testkit::spit(data_ / "logs", "");
    // If setup succeeded, the child would end with kExitOk and fail the check for 101. The pattern
    // is matched against what the child writes to standard error.
    EXPECT_EXIT(
        {
            auto r = setup(platform_, false);
            if (!r.has_value())
                fail_start(setup_failure_message(r.error()));
            end_process(kExitOk);
        },
        ::testing::ExitedWithCode(101), "^Failed to setup app: cannot create .*logs: ");
}

TEST_F(SetupTest, TrayFailureStopsBeforeTheLaterSteps) {
    platform_.tray_fails = true;
    auto r = setup(platform_, false);
    ASSERT_FALSE(r.has_value());
    // The message carries the error's text only; its key, "tray", does not appear.
    EXPECT_EQ(setup_failure_message(r.error()), "Failed to setup app: no status area");
    // The database line is there but the two closing lines are not, which places the tray step
    // between them.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"[INFO] khoi dong Mirvo Image 0.1.1",
                                                        "[INFO] CSDL: da chay buoc 1"}));
    EXPECT_TRUE(platform_.window_fake.log.empty());
    EXPECT_TRUE(platform_.fallbacks.empty());
    EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));  // no reset
}

TEST_F(SetupTest, DatabaseFailureIsLoggedAndTheStartGoesOn) {
    std::filesystem::create_directories(data_ / "app.db");  // a folder where the file belongs
    ASSERT_TRUE(setup(platform_, false).has_value());
    const auto lines = log_messages();
    // Still four lines, as in a good start: the error takes the place of the database line, and
    // the two closing lines follow as usual.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("[LOI] CSDL loi: ", 0), 0u) << lines[1];
    EXPECT_FALSE(app_db_is_open());
    EXPECT_EQ(platform_.fallbacks, std::vector<bool>{false});
}

TEST_F(SetupTest, EmptyDataFolderVariableFallsBackToTheUserDataFolder) {
    ::setenv("APP_DATA_DIR", "", 1);
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv can invalidate the pointer. Later old is only compared with null, to
    // tell a variable that was unset from one that was empty.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", scratch_.path().c_str(), 1);
    ASSERT_TRUE(setup(platform_, false).has_value());
    // An empty APP_DATA_DIR counts as not set, so the folder is the application's own name under
    // XDG_DATA_HOME.
    EXPECT_EQ(data_folder(), scratch_ / "vn.mirvo.image");
    EXPECT_TRUE(std::filesystem::exists(scratch_ / "vn.mirvo.image" / "logs" / "app.log"));
    if (old != nullptr)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace mirvo::shell
