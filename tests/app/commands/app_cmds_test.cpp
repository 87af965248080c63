// The commands of the page's frame: program facts, the start-up handshake, settings,
// dictionaries, window buttons, the data folder and quitting, called as the page calls them.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/scratch.h"
#include "base/settings.h"
#include "fake_host.h"

namespace mirvo::commands {
namespace {

using test::Bench;
using test::json_of;
using test::text_of;

using AppCommands = test::CommandsTest;

// The flag is read strictly: two dashes, lower case and an equals sign, with the rest of that
// argument taken whole, so "--page=a b" gives "a b". Of two flags the first one wins.
TEST_F(AppCommands, CoreInfoGivesTheFactsAndTheFirstPageFlag) {
    struct Case {
        std::vector<std::string> args;
        // Null means that no argument matched; an empty string means that the flag was there with
        // nothing after the equals sign. The two must stay apart.
        Json start_page;
    };
    const Case cases[] = {
        {{"mirvo-image"}, nullptr},
        {{"mirvo-image", "--page=presets", "--page=about"}, "presets"},
        {{"mirvo-image", "--page="}, ""},
        {{"mirvo-image", "--PAGE=presets"}, nullptr},
        {{"mirvo-image", "-page=presets"}, nullptr},
        {{"mirvo-image", "--page"}, nullptr},
        {{"--page=home", "--page=presets"}, "home"},  // the program path is looked at too
        {{"mirvo-image", "--hidden", "--page=a b"}, "a b"},
    };
    for (const auto& c : cases) {
        // The command line is handed over when the bench is built, so a new one is needed for each
        // case.
        Bench bench(c.args);
        const Json info = json_of(bench.call("core_info"));
        EXPECT_EQ(info["startPage"], c.start_page) << c.args.back();
    }

    Bench bench;
    // This reply is compared as text, which pins the order, the spacing and the null as well as
    // the values. The folder goes through dump() so that the path is escaped as in the reply.
    const auto reply = bench.call("core_info");
    // Member order is the page's contract as well.
    EXPECT_EQ(text_of(reply),
              "{\"name\":\"Mirvo Image\",\"version\":\"0.1.1\",\"identifier\":\"vn.mirvo.image\","
              "\"dataDir\":" +
                  Json(data_.path().string()).dump() +
                  ",\"accents\":[\"auto\",\"amber\",\"indigo\",\"teal\",\"sapphire\",\"radiant\","
                  "\"arcane\",\"dire\",\"rose\"],\"themes\":[\"dark\",\"light\",\"system\"],"
                  "\"startPage\":null}");
    // The same bench reported the real folder a moment ago, so the folder has to be looked up at
    // the call and not kept from the start.
    reset_data_folder_for_testing();
    EXPECT_EQ(json_of(bench.call("core_info"))["dataDir"], ".");
}

TEST_F(AppCommands, I18nServesTheAskedLanguageOrTheCurrentOne) {
    Bench bench;
    // English is made current because the fallback dictionary is Vietnamese; a case that falls to
    // the current language can then be told from one that got the fallback.
    set_lang("en");
    struct Case {
        Json args;
        const char* served;
    };
    // Codes are matched whole: "vi " with its trailing space is not trimmed to "vi" and gets the
    // current language, as do "fr", a null and a missing key.
    const Case cases[] = {
        {Json{{"lang", "vi"}}, "vi"},    {Json{{"lang", "en"}}, "en"},
        {Json{{"lang", "EN"}}, "en"},    {Json{{"lang", "fr"}}, "en"},
        {Json{{"lang", nullptr}}, "en"}, {Json::object(), "en"},
        {Json{{"lang", "vi "}}, "en"},
    };
    for (const auto& c : cases) {
        const Json reply = json_of(bench.call("i18n_get", c.args));
        ASSERT_TRUE(reply.is_object()) << c.args;
        EXPECT_EQ(reply["lang"], c.served) << c.args;
        // The fallback is the Vietnamese dictionary whichever language was served.
        EXPECT_EQ(reply["fallback"], json_of(bench.call("i18n_get", {{"lang", "vi"}}))["dict"]);
        EXPECT_EQ(
            reply["languages"],
            Json::parse(R"([{"code":"vi","name":"Tiếng Việt"},{"code":"en","name":"English"}])"));
        // This works in both directions: a reply for "en" that carried the Vietnamese dictionary
        // would fail just as a wrong "vi" reply would.
        EXPECT_EQ(reply["dict"] == reply["fallback"], std::string(c.served) == "vi") << c.args;
    }
    // Reading never changes the current language.
    (void)bench.call("i18n_get", {{"lang", "vi"}});
    EXPECT_EQ(current_lang(), "en");
}

TEST_F(AppCommands, WindowButtonsGoToTheCallingWindow) {
    Bench bench;
    // The action is passed on as it came: "max" twice gives two calls, and "minimize" is neither
    // refused nor shortened to "min".
    for (const char* action : {"min", "max", "max", "hide", "close", "minimize"})
        EXPECT_EQ(text_of(bench.call("win_action", {{"action", action}})), "null") << action;
    EXPECT_EQ(bench.host.calls(),
              (std::vector<std::string>{"window main min", "window main max", "window main max",
                                        "window main hide", "window main close",
                                        "window main minimize"}));
    // A web view that is not the whole content of a window has no window to act on.
    EXPECT_EQ(text_of(bench.call("win_action", {{"action", "min"}}, "")),
              "!command win_action: the calling web view is not the web view of a window");
    // Still the six calls of the loop, so the refused one never reached the host.
    EXPECT_EQ(bench.host.calls().size(), 6u);
}

TEST_F(AppCommands, UiReadyRevealsOnItsOwnThreadEachTime) {
    Bench bench;
    EXPECT_EQ(text_of(bench.call("ui_ready")), "null");
    EXPECT_EQ(text_of(bench.call("ui_ready")), "null");
    // Each call hands the reveal to a thread of its own; the host shows the window only once.
    ASSERT_TRUE(bench.host.pump_until([&] { return bench.host.calls().size() == 2; }));
    // The order of the two reveals cannot matter here, as both record the same word.
    EXPECT_EQ(bench.host.calls(), (std::vector<std::string>{"reveal", "reveal"}));
    EXPECT_NE(testkit::slurp(data_.log_file()).find("giao dien: ui_ready (hien cua so)"),
              std::string::npos);
}

TEST_F(AppCommands, DataFolderAndQuit) {
    Bench bench;
    EXPECT_EQ(text_of(bench.call("open_data_dir")), "null");
    EXPECT_EQ(text_of(bench.call("quit_app")), "null");
    // The fixture keeps its own path, so data_.path() is still valid below although the program
    // has forgotten the folder.
    reset_data_folder_for_testing();
    EXPECT_EQ(text_of(bench.call("open_data_dir")), "null");
    // With no folder set, the relative "." is made absolute without being tidied: from /work it
    // becomes "/work/.". The exit between the two is a request to the host, so the bench goes on
    // answering.
    EXPECT_EQ(bench.host.calls(),
              (std::vector<std::string>{
                  "open_folder " + data_.path().string(), "exit 0",
                  "open_folder " + std::filesystem::current_path().string() + "/."}));
}

TEST_F(AppCommands, SettingsSetMergesAnyPatchAndAnnouncesTheRecord) {
    Bench bench;
    const Json before = json_of(bench.call("settings_get"));
    ASSERT_TRUE(before.is_object());

    // The patch names one key, but the reply is the complete record after the merge.
    const Json after = json_of(bench.call("settings_set", {{"patch", {{"lang", "en"}}}}));
    EXPECT_EQ(after["lang"], "en");
    EXPECT_EQ(json_of(bench.call("settings_get")), after);
    const auto changed = bench.host.events_named("settings-changed");
    ASSERT_EQ(changed.size(), 1u);
    // Listeners get the same record that the caller got, so the two cannot drift apart.
    EXPECT_EQ(changed[0].payload, after);
    EXPECT_TRUE(std::filesystem::is_regular_file(data_ / "settings.json"));

    // Any value is a patch; one that is not an object changes nothing.
    for (const Json& patch : {Json(5), Json("x"), Json::array(), Json(nullptr)})
        EXPECT_EQ(json_of(bench.call("settings_set", {{"patch", patch}})), after) << patch;
}

TEST_F(AppCommands, SettingsSetReportsASaveThatFailed) {
    Bench bench;
    // The data folder is a file: the record takes effect but cannot be written.
    const auto blocked = data_ / "blocked";
    // A plain file stands where the folder should be, so no "settings.json" can be created beneath
    // it.
    testkit::spit(blocked, "x");
    ::setenv("APP_DATA_DIR", blocked.c_str(), 1);
    reset_data_folder_for_testing();
    set_data_folder(blocked);
    const auto reply = bench.call("settings_set", {{"patch", {{"lang", "en"}}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.starts_with("img.err.")) << reply.error;
    // The event is sent even though the reply is an error, because the record in memory has
    // already changed.
    EXPECT_EQ(bench.host.events_named("settings-changed").size(), 1u);
}

TEST_F(AppCommands, SettingsSetRefusesARecordTooLargeToReadBack) {
    Bench bench;
    const Json before = json_of(bench.call("settings_get"));
    // The file's content is kept to show later that the refused call did not rewrite it.
    const std::string file_before = testkit::slurp(data_ / "settings.json");
    // Far past what "settings.json" may hold once written, whatever the rest of the record.
    const Json patch = {{"theme", "light"},
                        {"app", {{"big", std::string(kMaxSettingsFileBytes, 'b')}}}};
    const auto reply = bench.call("settings_set", {{"patch", patch}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "img.err.settings_big");
    // Unlike a save that fails, a refusal on size comes before the record changes: the small theme
    // change in the same patch is dropped too, and no event goes out.
    EXPECT_EQ(json_of(bench.call("settings_get")), before);
    EXPECT_TRUE(bench.host.events_named("settings-changed").empty());
    EXPECT_EQ(testkit::slurp(data_ / "settings.json"), file_before);
}

}  // namespace
}  // namespace mirvo::commands
