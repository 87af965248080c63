/*
 * Checks when the main window is first shown: the size comparison, the wait that samples until the
 * content fits, the delayed fallback and the hidden start. These flows share process-wide state,
 * whether the window was shown and whether the start is hidden, so the fixture resets it around
 * each test. The fake shell hands out the samples, totals the pauses and records what was shown or
 * started.
 */
#include "shell/reveal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scratch.h"
#include "shell_fakes.h"

namespace mirvo::shell {
namespace {

using namespace std::chrono_literals;

FitSample sample(int w, int h, std::vector<PixelSize> content) {
    return {{w, h}, std::move(content)};
}

TEST(RevealTest, ContentFitsWithinTwoPixels) {
    struct Case {
        FitSample s;
        bool fits;
    };
    // Each side may differ by two pixels either way: 1258 against 1260 fits, 1257 does not. One
    // fitting size is enough, so the 10x10 entry does no harm beside 1262x818. A window of zero
    // size never fits, even with equal content.
    const Case cases[] = {
        {sample(1260, 820, {{1260, 820}}), true},
        {sample(1260, 820, {{1258, 822}}), true},
        {sample(1260, 820, {{1257, 820}}), false},
        {sample(1260, 820, {{1260, 823}}), false},
        {sample(1260, 820, {{10, 10}, {1262, 818}}), true},
        {sample(1260, 820, {}), false},
        {sample(0, 0, {{0, 0}}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(content_fits(c.s), c.fits) << c.s.content.size();
}

class RevealFlowTest : public ::testing::Test {
protected:
    void SetUp() override { reset_reveal_for_testing(); }
    void TearDown() override { reset_reveal_for_testing(); }
    testkit::ScratchDataFolder data;
    test::FakeShell shell;
};

TEST_F(RevealFlowTest, FitWaitShowsAfterTheFitAndASettlePause) {
    // The first sample has no content and costs one kFitPause; the second fits and adds
    // kFitSettle, which gives the total below.
    shell.samples = {sample(1260, 820, {}), sample(1260, 820, {{1260, 820}})};
    wait_content_fit(shell);
    EXPECT_EQ(shell.samples_taken, 2u);
    EXPECT_EQ(shell.slept, kFitPause + kFitSettle);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"present", "secondary"}));
    EXPECT_TRUE(main_shown());
}

TEST_F(RevealFlowTest, FitWaitGivesUpAfterSeventyFiveRoundsAndShows) {
    // This sample can never fit and serves every round. The total is exactly 75 pauses, so no
    // settle pause follows a timeout.
    shell.samples = {sample(0, 0, {{0, 0}})};
    wait_content_fit(shell);
    EXPECT_EQ(shell.samples_taken, 75u);
    EXPECT_EQ(shell.slept, 75 * kFitPause);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"present", "secondary"}));
    EXPECT_NE(testkit::slurp(data.log_file()).find("[LOI] " + std::string(kFitTimeoutText)),
              std::string::npos);
}

TEST_F(RevealFlowTest, HiddenStartShowsNothingButStartsTheSecondaryWindowsOnce) {
    set_hidden_start(true);
    shell.samples = {sample(1260, 820, {{1260, 820}})};
    wait_content_fit(shell);
    // Both paths lead to the secondary windows, yet the list below holds one "secondary": the
    // second path must not start them again.
    reveal_fallback(shell, true);
    EXPECT_EQ(shell.samples_taken, 0u);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"secondary"}));
    EXPECT_FALSE(main_shown());
    // The tray, or a second launch, still brings the window up.
    show_main_window(shell);
    EXPECT_TRUE(main_shown());
}

TEST_F(RevealFlowTest, FallbackShowsAfterItsDelayUnlessShownAlready) {
    shell.samples = {sample(1, 1, {})};
    reveal_fallback(shell, false);
    EXPECT_EQ(shell.slept, kFallbackDelay);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"present", "secondary"}));
    shell.calls.clear();
    reveal_fallback(shell, false);
    wait_content_fit(shell);  // shown already: no sampling, no second present
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(RevealFlowTest, WithoutAWindowNothingIsShownOrMarked) {
    // The shown mark must stay false when there was nothing to present, while the secondary
    // windows start regardless.
    shell.has_window = false;
    shell.samples = {sample(1, 1, {})};
    show_main_window(shell);
    wait_content_fit(shell);
    EXPECT_FALSE(main_shown());
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"secondary"}));
}

TEST_F(RevealFlowTest, NoNativeWindowToMeasureShowsAtOnce) {
    // An empty sample means there is nothing to measure and ends the wait at once, unlike a sample
    // with an empty content list, which is tried again.
    shell.samples = {std::nullopt};
    wait_content_fit(shell);
    EXPECT_EQ(shell.samples_taken, 1u);
    EXPECT_EQ(shell.slept, 0ms);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"present", "secondary"}));
}

}  // namespace
}  // namespace mirvo::shell
