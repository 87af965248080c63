#include "shell/page_restart.h"

#include <gtest/gtest.h>

namespace mirvo::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PageRestartsTest, QuickEndsWaitLongerAndStopAtTheLimit) {
    struct Step {
        std::chrono::milliseconds after_previous;
        std::optional<std::chrono::milliseconds> wait;  // nothing: no reload
    };
    // Ends 1.3 s apart: at once, then 0.5, 1, 2 and 4 s; the sixth is one past the limit.
    const Step quick[] = {{0ms, 0ms},       {1300ms, 500ms}, {1300ms, 1000ms},
                          {1300ms, 2000ms}, {1300ms, 4000ms}, {1300ms, std::nullopt},
                          {1300ms, std::nullopt}};
    PageRestarts restarts;
    auto now = Clock::time_point{} + 1000s;
    for (const Step& s : quick) {
        now += s.after_previous;
        EXPECT_EQ(restarts.on_end(now), s.wait) << (now - Clock::time_point{}).count();
    }
    // Just short of the quiet time the series goes on; a whole quiet time starts a new one.
    now += kPageRestartQuiet - 1ms;
    EXPECT_EQ(restarts.on_end(now), std::nullopt);
    now += kPageRestartQuiet;
    EXPECT_EQ(restarts.on_end(now), 0ms);
    now += 59'999ms;
    EXPECT_EQ(restarts.on_end(now), 500ms);
}

TEST(PageRestartsTest, EndsFarApartAlwaysReloadAtOnce) {
    PageRestarts restarts;
    auto now = Clock::time_point{} + 1000s;
    for (int i = 0; i < 3 * kPageRestartLimit; ++i) {
        EXPECT_EQ(restarts.on_end(now), 0ms) << i;
        now += kPageRestartQuiet;
    }
}

}  // namespace
}  // namespace mirvo::shell
