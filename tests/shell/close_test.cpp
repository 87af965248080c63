/*
 * Checks what a close request leads to: first the bare decision from the batch flag, window label,
 * tray setting and program arguments, then the handler that reads the current settings and acts
 * through the shell. The handler returns true when the close is held back, to hide the window or
 * ask the page, and false when the window may go.
 */
#include "shell/close.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scratch.h"
#include "base/settings.h"
#include "shell_fakes.h"

namespace mirvo::shell {
namespace {

TEST(CloseTest, DecisionTable) {
    using Args = std::vector<std::string>;
    const Args plain{"mirvo-image"};
    const Args vantor{"mirvo-image", "--from-vantor"};
    struct Case {
        bool batch;
        std::string_view label;
        bool to_tray;
        Args args;
        CloseDecision want;
    };
    const CloseDecision ask{.prevent = true, .ask_page = true};
    // With every flag at its default the close simply goes through and nothing else happens.
    const CloseDecision closes{};
    const CloseDecision hides{.prevent = true, .hide = true};
    const CloseDecision ends{.exit = true};
    // The rows fix the precedence. A running batch beats everything, then the label decides, and
    // for "main" the --from-vantor argument beats to_tray: with to_tray on, plain arguments hide
    // the window, while that argument ends the program.
    const Case cases[] = {
        // batch running: every window stays open and the page is asked
        {true, "main", true, plain, ask},
        {true, "main", false, vantor, ask},
        {true, "other", false, plain, ask},
        // another window closes as usual
        {false, "other", true, plain, closes},
        {false, "other", false, vantor, closes},
        {false, "Main", true, plain, closes},
        // the main window hides to the tray, or ends the program
        {false, "main", true, plain, hides},
        {false, "main", true, vantor, ends},
        {false, "main", false, plain, ends},
        {false, "main", false, vantor, ends},
        // only the exact argument counts, wherever it stands
        {false, "main", true, {"--from-vantor", "x"}, ends},
        {false, "main", true, {"mirvo-image", "--FROM-VANTOR"}, hides},
        {false, "main", true, {"mirvo-image", "--from-vantorX"}, hides},
        {false, "main", true, {"mirvo-image", "--from-vantor="}, hides},
        {false, "main", true, {"mirvo-image", "-from-vantor"}, hides},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_close(c.batch, c.label, c.to_tray, c.args), c.want)
            << c.batch << " " << c.label << " " << c.to_tray << " " << c.args.back();
    }
}

TEST(CloseTest, HandlerReadsTheSettingsAtEachRequestAndActs) {
    testkit::ScratchDataFolder data;
    reset_settings_store_for_testing();
    test::FakeShell shell;
    const std::vector<std::string> args{"mirvo-image"};

    // Defaults: close_to_tray is on until the set-up step switches it off.
    EXPECT_TRUE(on_close_requested(shell, "main", args));
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"hide main"}));

    shell.calls.clear();
    shell.batch_running = true;
    EXPECT_TRUE(on_close_requested(shell, "main", args));
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"emit img-close-ask null"}));

    shell.calls.clear();
    shell.batch_running = false;
    (void)settings_set_patch(shell, Json::parse(R"({"close_to_tray":false})"));
    // Saving a setting can record calls of its own on the shell, so the list is emptied again to
    // leave only those of the close request.
    shell.calls.clear();
    EXPECT_FALSE(on_close_requested(shell, "main", args));
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"exit 0"}));

    // close_to_tray is still off here, so the empty list shows that the exit belongs to the main
    // window alone.
    shell.calls.clear();
    EXPECT_FALSE(on_close_requested(shell, "about", args));
    EXPECT_TRUE(shell.calls.empty());
    reset_settings_store_for_testing();
}

}  // namespace
}  // namespace mirvo::shell
