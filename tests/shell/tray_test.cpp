/*
 * Checks the tray icon's menu texts, the menu's rebuild on a language change, and the reactions to
 * pointer events and menu choices. Handlers run against a FakeShell, whose recorded calls are
 * compared with the expected ones. The current language is shared state that outlives a test, so
 * the tests that change it set it back to vi before they end.
 */
#include "shell/tray.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "base/scratch.h"
#include "base/settings.h"
#include "shell_fakes.h"

namespace mirvo::shell {
namespace {

// Flattens a menu into strings so that one comparison covers order, ids, texts and separators. A
// separator becomes --- whatever id or text it holds.
std::vector<std::string> texts(const std::vector<TrayEntry>& menu) {
    std::vector<std::string> out;
    for (const TrayEntry& e : menu)
        out.push_back(e.separator ? "---" : e.id + "=" + e.text);
    return out;
}

TEST(TrayTest, MenuTextsFollowTheLanguage) {
    struct Case {
        std::string lang;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"vi", {"open=Mở", "settings=Cài đặt", "---", "quit=Thoát"}},
        {"en", {"open=Open", "settings=Settings", "---", "quit=Quit"}},
        {"fr", {"open=Mở", "settings=Cài đặt", "---", "quit=Thoát"}},  // other codes read vi
    };
    for (const Case& c : cases) {
        set_lang(c.lang);
        EXPECT_EQ(texts(build_tray_menu()), c.want) << c.lang;
    }
    set_lang("en");
    const TrayIconSpec spec = tray_icon_spec();
    EXPECT_EQ(spec.id, "main");
    EXPECT_EQ(spec.tooltip, "Mirvo Image");
    EXPECT_FALSE(spec.menu_on_left_click);
    // The spec must carry the same menu that build_tray_menu gives for the current language, here
    // the English row.
    EXPECT_EQ(texts(spec.menu), cases[1].want);
    set_lang("vi");
}

TEST(TrayTest, MenuIsRebuiltWhenTheLanguageChangesOnly) {
    testkit::ScratchDataFolder data;
    reset_settings_store_for_testing();
    set_lang("vi");
    test::FakeShell shell;
    auto rebuilds = [&] {
        return std::count(shell.calls.begin(), shell.calls.end(), "rebuild tray");
    };
    (void)settings_set_patch(shell, Json::parse(R"({"lang":"en"})"));
    EXPECT_EQ(rebuilds(), 1);
    EXPECT_EQ(texts(build_tray_menu())[0], "open=Open");
    (void)settings_set_patch(shell, Json::parse(R"({"lang":"en","theme":"light"})"));
    // This patch repeats en and changes just the theme, so the count stays at 1. The call list is
    // not cleared between patches, so each expected count is a running total.
    EXPECT_EQ(rebuilds(), 1);
    (void)settings_set_patch(shell, Json::parse(R"({"lang":"vi"})"));
    EXPECT_EQ(rebuilds(), 2);
    EXPECT_EQ(texts(build_tray_menu())[3], "quit=Thoát");
    reset_settings_store_for_testing();
    set_lang("vi");
}

TEST(TrayTest, PointerEventsOnlyALeftReleaseShows) {
    using K = TrayPointerEvent::Kind;
    using B = TrayPointerEvent::Button;
    struct Case {
        TrayPointerEvent event;
        bool shows;
    };
    const Case cases[] = {
        {{K::Click, B::Left, true}, true},        {{K::Click, B::Left, false}, false},
        {{K::Click, B::Right, true}, false},      {{K::Click, B::Middle, true}, false},
        {{K::DoubleClick, B::Left, true}, false}, {{K::Enter, B::Left, true}, false},
        {{K::Move, B::Left, true}, false},        {{K::Leave, B::Left, true}, false},
    };
    for (const Case& c : cases) {
        test::FakeShell shell;
        on_tray_icon_event(shell, c.event);
        // Compares the number of calls, not their names. A new FakeShell for each row keeps
        // earlier calls out of the count.
        EXPECT_EQ(shell.calls.size(), c.shows ? 1u : 0u);
    }
}

TEST(TrayTest, MenuChoices) {
    struct Case {
        std::string id;
        std::vector<std::string> want;
    };
    // Ids must match exactly: a capital letter, a trailing space or an empty id expects no call at
    // all.
    const Case cases[] = {
        {"open", {"show"}},   {"settings", {"show", "emit nav \"settings\""}},
        {"quit", {"exit 0"}}, {"Quit", {}},
        {"open ", {}},        {"", {}},
    };
    for (const Case& c : cases) {
        test::FakeShell shell;
        shell.batch_running = true;  // quit neither asks nor waits
        on_tray_menu_event(shell, c.id);
        EXPECT_EQ(shell.calls, c.want) << c.id;
    }
}

}  // namespace
}  // namespace mirvo::shell
