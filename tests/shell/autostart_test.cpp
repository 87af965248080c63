/*
 * Checks the desktop entry's text, the class that writes, queries and removes it, the path it goes
 * to, and the sync that brings the registration in line with the saved setting. Entry tests work
 * on real files in a temporary folder; one sync test uses a fake platform that records its calls,
 * so the exact sequence can be compared. Before syncing, settings.json is written and loaded,
 * because sync_autostart is passed only the platform. The settings store outlives a test, so the
 * sync tests reset it at their end.
 */
#include "shell/autostart.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/scratch.h"
#include "base/settings.h"
#include "support/fixtures.h"

namespace mirvo::shell {
namespace {

using testkit::ScratchDataFolder;
using testkit::slurp;
using testkit::spit;
using testkit::TempDir;
using ::testing::HasSubstr;

TEST(AutostartTest, ExecLineQuotesTheProgramByTheDesktopEntryRules) {
    struct Case {
        const char* program;
        const char* exec;
    };
    // The expected lines are raw strings, so each backslash is literal. A quote, dollar or
    // backquote in the path gets two backslashes before it and a backslash becomes four: one round
    // of escaping for the quoted argument, another for the string value. A percent sign is
    // doubled, because a single one would begin a field code.
    const Case cases[] = {
        {"/usr/bin/mirvo-image", R"(Exec="/usr/bin/mirvo-image" --hidden)"},
        {"/opt/My Apps/mirvo", R"(Exec="/opt/My Apps/mirvo" --hidden)"},
        {"/opt/a\"b$c`d/m", R"(Exec="/opt/a\\"b\\$c\\`d/m" --hidden)"},
        {"/opt/back\\slash/m", R"(Exec="/opt/back\\\\slash/m" --hidden)"},
        {"/opt/100%/m", R"(Exec="/opt/100%%/m" --hidden)"},
        {"/opt/x~y/m", R"(Exec="/opt/x~y/m" --hidden)"},  // U+007E, beside DEL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        auto text = autostart_entry_text(c.program);
        ASSERT_TRUE(text.has_value());
        EXPECT_THAT(*text, ::testing::StartsWith("[Desktop Entry]\n"));
        // The newlines on both sides make this match a whole line, so stray text before or after
        // the command fails too.
        EXPECT_THAT(*text, HasSubstr(std::string("\n") + c.exec + "\n"));
        EXPECT_THAT(*text, HasSubstr("\nType=Application\n"));
    }
    // A relative path, or one with a control character, gives no text at all instead of an escaped
    // one. A raw newline would end the Exec line early.
    EXPECT_FALSE(autostart_entry_text("relative/mirvo").has_value());
    EXPECT_FALSE(autostart_entry_text("/opt/new\nline/m").has_value());
    // The hex escape stops at the s, which is no hex digit, so the string holds byte 0x1F followed
    // by "sep".
    EXPECT_FALSE(autostart_entry_text("/opt/unit\x1Fsep/m").has_value());  // the last C0 control
    EXPECT_FALSE(autostart_entry_text("/opt/del\x7F/m").has_value());
}

TEST(AutostartTest, DesktopEntryIsWrittenQueriedAndRemoved) {
    TempDir dir;
    // Neither folder above the entry exists yet, so enable() has to create them, and query() must
    // read a missing file as Disabled.
    const auto entry = dir / "config" / "autostart" / "vn.mirvo.image.desktop";
    DesktopEntryAutostart platform(entry, "/usr/bin/mirvo-image");
    EXPECT_EQ(*platform.query(), AutostartState::Disabled);
    ASSERT_TRUE(platform.disable().has_value());  // nothing there: fine
    ASSERT_TRUE(platform.enable().has_value());
    EXPECT_EQ(slurp(entry), *autostart_entry_text("/usr/bin/mirvo-image"));
    EXPECT_EQ(*platform.query(), AutostartState::Enabled);
    // An entry can exist and still count as off: Hidden=true makes the query answer Disabled, yet
    // disable() must still delete the file.
    spit(entry, "[Desktop Entry]\nExec=x\nHidden=true\n");
    EXPECT_EQ(*platform.query(), AutostartState::Disabled);
    ASSERT_TRUE(platform.disable().has_value());
    EXPECT_FALSE(std::filesystem::exists(entry));

    // A file where the folder should be makes enabling fail with a key.
    spit(dir / "blocked", "x");
    DesktopEntryAutostart blocked(dir / "blocked" / "autostart" / "e.desktop", "/usr/bin/m");
    EXPECT_FALSE(blocked.enable().has_value());
}

TEST(AutostartTest, EntryPathFollowsXdgConfigHome) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* old_home = std::getenv("HOME");
    // Copied into strings because the setenv calls below may invalidate the pointers that getenv
    // returned.
    const std::optional<std::string> xdg =
        old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
    const std::optional<std::string> home =
        old_home ? std::optional<std::string>(old_home) : std::nullopt;
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(autostart_entry_path().string(), "/cfg/autostart/vn.mirvo.image.desktop");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative XDG_CONFIG_HOME is ignored just as an unset one is, and the path is built from
    // HOME and .config.
    EXPECT_EQ(autostart_entry_path().string(), "/home/u/.config/autostart/vn.mirvo.image.desktop");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart_entry_path().string(), "/home/u/.config/autostart/vn.mirvo.image.desktop");
    // No else is needed here: the variable was unset just above. HOME was overwritten, so it has
    // to be unset again if it had no value before.
    if (xdg) {
        ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1);
    }
    if (home) {
        ::setenv("HOME", home->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

// Answers the query as told and records the changes asked for.
class FakeAutostartPlatform : public AutostartPlatform {
public:
    Result<AutostartState> query() override {
        calls.push_back("query");
        // Each call is recorded before its failure is returned, so failed calls show up in the
        // sequence as well. An empty answer stands for a query that fails.
        if (!answer)
            return fail("img.err.io", "query failed");
        return *answer;
    }
    Result<void> enable() override {
        calls.push_back("enable");
        if (fail_changes)
            return fail("img.err.denied");
        return ok();
    }
    Result<void> disable() override {
        calls.push_back("disable");
        if (fail_changes)
            return fail("img.err.denied");
        return ok();
    }

    std::optional<AutostartState> answer;
    bool fail_changes = false;
    std::vector<std::string> calls;
};

TEST(AutostartTest, SyncChangesTheRegistrationOnlyWhenItDiffers) {
    ScratchDataFolder data;
    struct Case {
        bool setting;
        std::optional<AutostartState> answer;  // nothing: the query fails
        bool fail_changes;
        std::vector<std::string> calls;
        bool logged;
    };
    using S = AutostartState;
    // A failed query acts like Disabled: with the setting on, enable is still tried, and with it
    // off nothing is changed. Neither of those rows expects a log line; only a failed enable or
    // disable does.
    const Case cases[] = {
        {true, S::Disabled, false, {"query", "enable"}, false},
        {true, S::Enabled, false, {"query"}, false},
        {true, std::nullopt, false, {"query", "enable"}, false},
        {false, S::Enabled, false, {"query", "disable"}, false},
        {false, S::Disabled, false, {"query"}, false},
        {false, std::nullopt, false, {"query"}, false},
        {true, S::Disabled, true, {"query", "enable"}, true},
        {false, S::Enabled, true, {"query", "disable"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.setting << " " << c.calls.size() << " " << c.logged);
        // Removed for each case, so the comparison with an empty log sees only what this case
        // wrote.
        std::filesystem::remove(data.log_file());
        // The "{}" file leaves autostart at its default, which the rows with the setting off need
        // to be false.
        spit(data / "settings.json", c.setting ? R"({"autostart":true})" : "{}");
        (void)load_settings();
        FakeAutostartPlatform platform;
        platform.answer = c.answer;
        platform.fail_changes = c.fail_changes;
        sync_autostart(platform);
        EXPECT_EQ(platform.calls, c.calls);
        const std::string log = slurp(data.log_file());
        if (c.logged) {
            EXPECT_THAT(log, HasSubstr("[LOI] autostart loi: img.err.denied\n"));
        } else {
            EXPECT_EQ(log, "");
        }
    }
    reset_settings_store_for_testing();
}

TEST(AutostartTest, FailedChangeLogsTheSystemsTextAndThePlace) {
    ScratchDataFolder data;
    TempDir dir;
    spit(dir / "blocked", "x");
    // A file where the autostart folder should be; and a folder where the entry should be.
    DesktopEntryAutostart folder_is_file(dir / "blocked" / "autostart" / "e.desktop", "/usr/bin/m");
    std::filesystem::create_directories(dir / "cfg" / "e.desktop" / "inside");
    DesktopEntryAutostart entry_is_folder(dir / "cfg" / "e.desktop", "/usr/bin/m");
    struct Case {
        const char* setting;
        DesktopEntryAutostart* platform;
        std::string want;
    };
    // Both rows ask for enabling but fail at different steps: creating the parent folder, or
    // putting the entry in place. The wanted text names the path that step stumbled on, the folder
    // in the first row and the entry in the second.
    const Case cases[] = {
        {R"({"autostart":true})", &folder_is_file,
         "[LOI] autostart loi: img.err.not_found: Not a directory: " +
             (dir / "blocked" / "autostart").string() + "\n"},
        {R"({"autostart":true})", &entry_is_folder,
         "[LOI] autostart loi: img.err.io: Is a directory (os error 21): " +
             (dir / "cfg" / "e.desktop").string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        std::filesystem::remove(data.log_file());
        spit(data / "settings.json", c.setting);
        (void)load_settings();
        sync_autostart(*c.platform);
        // Only the end is compared, since a log line begins with a time stamp.
        EXPECT_THAT(slurp(data.log_file()), ::testing::EndsWith(c.want));
    }
    reset_settings_store_for_testing();
}

}  // namespace
}  // namespace mirvo::shell
