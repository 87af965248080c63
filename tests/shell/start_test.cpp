/*
 * Checks the decisions made while the program starts: how arguments are read, which mode they
 * select, whether the single instance guard runs, and what is printed when a step fails. Most
 * cases are plain function calls compared with fixed results. The stack test starts a real thread,
 * and the exit test lets a separate process end so that its code and error output can be seen.
 */
#include "shell/start.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "app/cli/cli.h"
#include "app/commands/dispatcher.h"
#include "base/msg_keys.h"
#include "shell/app_info.h"

namespace mirvo::shell {
namespace {

TEST(StartTest, ArgumentsBecomeTextWithTheProgramPathFirst) {
    // The last two bytes of the third argument are not valid UTF-8. The count of 3 leaves out the
    // closing null.
    const char* argv[] = {"/usr/bin/mirvo-image", "--hidden", "bad\xff\xfe", nullptr};
    const auto args = process_arguments(3, argv);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "/usr/bin/mirvo-image");
    EXPECT_EQ(args[2].substr(0, 3), "bad");
    // These three bytes are U+FFFD, the replacement character, so bad input is replaced and not
    // dropped or refused.
    EXPECT_NE(args[2].find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(StartTest, ModeAndHiddenFlag) {
    using Args = std::vector<std::string>;
    struct Case {
        Args argv;  // program path first
        bool cli;
        bool hidden;
    };
    const Case cases[] = {
        {{"mirvo-image"}, false, false},
        {{"mirvo-image", "--hidden"}, false, true},
        {{"--hidden"}, false, true},  // the program path counts too
        {{"mirvo-image", "--hidden", "--list-presets"}, true, true},
        {{"mirvo-image", "--preset", "x", "--hidden"}, true, true},
        {{"mirvo-image", "--Hidden"}, false, false},
        {{"mirvo-image", "--hidden "}, false, false},
        {{"mirvo-image", "-hidden"}, false, false},
        {{"mirvo-image", "--HELP"}, false, false},
        {{"mirvo-image", "-help"}, false, false},
        {{"mirvo-image", "/help"}, false, false},
        {{"mirvo-image", "--page=presets"}, false, false},
        {{"mirvo-image", "x", "--help"}, true, false},
    };
    for (const Case& c : cases) {
        // The two functions take different input: the mode check gets the arguments after the
        // program path, the hidden check gets the full list. That is why a lone "--hidden" counts
        // as hidden. Each case needs at least one entry for this range to be valid.
        const Args after_program(c.argv.begin() + 1, c.argv.end());
        EXPECT_EQ(cli::wants_cli_mode(after_program), c.cli) << c.argv.back();
        EXPECT_EQ(hidden_start_requested(c.argv), c.hidden) << c.argv.back();
    }
}

TEST(StartTest, OnlyTheExactTestSwitchSkipsTheSingleInstanceGuard) {
    struct Case {
        const char* value;
        bool guard;
    };
    // The match is exact, with no trimming and no reading as a number; a null pointer stands for
    // an unset variable.
    const Case cases[] = {{nullptr, true}, {"1", false}, {"", true},   {"0", true},
                          {"01", true},    {" 1", true}, {"1 ", true}, {"true", true},
                          {"11", true},    {"1\n", true}};
    for (const Case& c : cases)
        EXPECT_EQ(single_instance_wanted(c.value), c.guard) << (c.value ? c.value : "(unset)");
}

TEST(StartTest, FailureTexts) {
    EXPECT_EQ(thread_failure_message(EAGAIN),
              "unable to create thread with 8MiB stack: Resource temporarily unavailable");
    EXPECT_EQ(build_failure_message("cannot open display"),
              "khong chay duoc app: cannot open display");
    // With an argument present the message shows the argument and leaves out the key. The next
    // case has no arguments, so the key itself is shown.
    EXPECT_EQ(setup_failure_message(Error{"img.err.io", {"cannot create /d/logs: File exists"}}),
              "Failed to setup app: cannot create /d/logs: File exists");
    EXPECT_EQ(setup_failure_message(Error{"tray", {}}), "Failed to setup app: tray");
    EXPECT_EQ(kContextFailText.find('\n'), std::string_view::npos);
}

TEST(StartTest, ContextThreadHasItsLargeStack) {
    std::size_t stack = 0;
    bool ran = false;
    auto r = run_on_large_stack(kContextStackBytes, [&] {
        pthread_attr_t attr;
        // A failing `ASSERT` leaves only the lambda, not the test. `ran` then stays false and the
        // check after the call fails too.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        ran = true;
    });
    // `stack` and `ran` are read without a lock, which relies on the function having finished when
    // `run_on_large_stack` returns.
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(ran);
    EXPECT_GE(stack, kContextStackBytes);
    // A stack size the system refuses: the function does not run and the failure says why.
    ran = false;
    // One byte is below the system's minimum thread stack size, so the request is rejected before
    // a thread exists.
    auto bad = run_on_large_stack(1, [&] { ran = true; });
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(ran);
    // `rfind` with position 0 tests for a prefix. The system's reason after it is left open, and
    // the text says 8MiB even though 1 byte was asked for.
    EXPECT_EQ(bad.error().args.at(0).rfind("unable to create thread with 8MiB stack: ", 0), 0u);
}

TEST(StartDeathTest, ExitsEndTheProcessWithTheirCodes) {
    // This style runs the test program again for the death test instead of continuing in a forked
    // copy, which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The anchors require the error output to be exactly this one line.
    EXPECT_EXIT(fail_start(setup_failure_message(Error{"img.err.io", {"logs is a file"}})),
                ::testing::ExitedWithCode(101), "^Failed to setup app: logs is a file\n$");
    EXPECT_EXIT(end_process(kExitOk), ::testing::ExitedWithCode(0), "");
}

TEST(StartTest, FactsAgreeWithWhatTheCommandsReport) {
    // The facts and the shell constants are declared separately, so a change to one without the
    // other fails here.
    const commands::AppFacts facts;
    EXPECT_EQ(facts.name, kProductName);
    EXPECT_EQ(facts.version, kVersion);
    EXPECT_EQ(facts.identifier, kIdentifier);
    EXPECT_EQ(kMainWindowConfig.label, commands::kMainWindow);
    // Rebuilds the version from its numeric parts, so the text and the numbers have to be changed
    // together.
    EXPECT_EQ(std::to_string(kVersionParts.major) + "." + std::to_string(kVersionParts.minor) +
                  "." + std::to_string(kVersionParts.patch),
              kVersion);
    EXPECT_FALSE(kMainWindowConfig.visible);
    EXPECT_FALSE(kMainWindowConfig.decorations);
    EXPECT_EQ(kMainWindowConfig.min_width, 1020u);
    EXPECT_EQ(kMainWindowConfig.min_height, 660u);
}

}  // namespace
}  // namespace mirvo::shell
