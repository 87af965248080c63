/*
 * Checks how the batch memory limit is derived from free memory and how MemoryBudget hands out,
 * blocks on and takes back reservations. The blocking tests run a second acquire on its own thread
 * while the main thread holds enough to keep it out, then release or cancel and look at the
 * outcome. Sleeps only give the waiter time to block. Each budget test ends by expecting used() to
 * be 0, so a reservation that leaks or is returned twice shows up.
 */
#include "app/batch/budget.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/msg_keys.h"

namespace mirvo::batch {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(BudgetLimit, FollowsFreeMemoryWithinBounds) {
    struct Case {
        std::optional<std::uint64_t> available;
        std::uint64_t limit;
    };
    // The unknown row equals what 2 GiB of free memory would give: 2147483648 / 10 = 214748364,
    // times 3 = 644245092.
    const Case cases[] = {
        {8'589'934'592ULL, 2'576'980'377ULL},   // 8 GiB: 30 % after an integer tenth
        {1'073'741'824ULL, 536'870'912ULL},     // 1 GiB: raised to 512 MiB
        {17'179'869'184ULL, 3'221'225'472ULL},  // 16 GiB: lowered to 3 GiB
        {0, 536'870'912ULL},
        {std::nullopt, 644'245'092ULL},  // unknown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available ? std::to_string(*c.available) : "unknown");
        EXPECT_EQ(budget_limit(c.available), c.limit);
    }
    // Reads the real machine, so only presence and a value above zero can be expected.
    const auto avail = read_mem_available();
    ASSERT_TRUE(avail.has_value());
    EXPECT_GT(*avail, 0U);
}

TEST(MemoryBudget, OversizedRequestIsCutToTheLimitAndWaitsForAnEmptyBudget) {
    MemoryBudget budget(1000);
    auto small = budget.acquire(10, never_cancelled());
    ASSERT_TRUE(small.has_value());

    std::atomic<bool> granted{false};
    auto big = std::async(std::launch::async, [&] {
        auto r = budget.acquire(2000, never_cancelled());
        granted = true;
        return r;
    });
    // Longer than one 100 ms wait slice, so a waiter that wrongly lets itself in after a timeout
    // is caught as well.
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_FALSE(granted.load());
    small->reset();
    auto r = big.get();
    ASSERT_TRUE(r.has_value());
    // The 2000 asked for became 1000, the whole limit, which is why even the 10 held bytes kept it
    // out.
    EXPECT_EQ(r->bytes(), 1000U);
    EXPECT_EQ(budget.used(), 1000U);
    r->reset();
    EXPECT_EQ(budget.used(), 0U);
}

TEST(MemoryBudget, ReleaseWakesAWaiterBeforeItsTimeout) {
    // The waiter blocks, then the holder releases some 30 ms into the waiter's 100 ms slice.
    // Woken by the release it gets in almost at once; a waiter that only polled would need
    // about 70 ms more. The best of three tries keeps a busy machine from failing the test.
    MemoryBudget budget(1000);
    auto best = Clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Two reservations of 600 exceed 1000, so the second must wait for the first.
        auto first = budget.acquire(600, never_cancelled());
        ASSERT_TRUE(first.has_value());
        std::atomic<bool> waiting{false};
        auto second = std::async(std::launch::async, [&] {
            waiting = true;
            auto r = budget.acquire(600, never_cancelled());
            // The time is taken on the waiter's thread right after the grant, leaving out the
            // delay until get() returns.
            return std::make_pair(Clock::now(), std::move(r));
        });
        while (!waiting)
            std::this_thread::yield();
        // The flag is set just before acquire is called, so this pause lets the waiter really
        // block.
        std::this_thread::sleep_for(milliseconds(30));
        const auto released = Clock::now();
        first->reset();
        auto [when, r] = second.get();
        ASSERT_TRUE(r.has_value());
        best = std::min(best, when - released);
    }
    EXPECT_LT(best, milliseconds(40));
    EXPECT_EQ(budget.used(), 0U);
}

TEST(MemoryBudget, CancelledWaiterGivesUpWithoutARelease) {
    MemoryBudget budget(100);
    auto held = budget.acquire(100, never_cancelled());
    ASSERT_TRUE(held.has_value());
    std::atomic<bool> cancel{false};
    auto waiter = std::async(std::launch::async,
                             [&] { return budget.acquire(50, [&] { return cancel.load(); }); });
    std::this_thread::sleep_for(milliseconds(50));
    const auto set_at = Clock::now();
    // Nothing wakes the waiter here: it has to notice the flag by calling its predicate again.
    cancel = true;
    auto r = waiter.get();
    const auto took = Clock::now() - set_at;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().key, kImgErrCancelled);
    EXPECT_LT(took, milliseconds(1000));  // one 100 ms slice, with room for a loaded machine
    EXPECT_EQ(budget.used(), 100U);       // the waiter holds nothing
    held->reset();
    EXPECT_EQ(budget.used(), 0U);
}

TEST(MemoryBudget, RequestThatFitsIsGrantedEvenWhenCancelled) {
    MemoryBudget budget(100);
    // The predicate says cancelled from the start, so this grant shows that cancelling matters
    // only to a request that has to wait.
    auto r = budget.acquire(60, [] { return true; });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(budget.used(), 60U);
    MemoryReservation moved = std::move(*r);
    EXPECT_EQ(r->bytes(), 0U);  // the moved-from reservation gives nothing back twice
    EXPECT_EQ(budget.used(), 60U);
    moved.reset();
    EXPECT_EQ(budget.used(), 0U);
}

TEST(MemoryBudget, ManyUsersNeverExceedTheLimitAndReturnEverything) {
    constexpr std::uint64_t kLimit = 1000;
    MemoryBudget budget(kLimit);
    std::atomic<bool> over{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop goes on changing it; as the seed it gives each
        // thread its own repeatable sizes.
        users.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            // Sizes above 1000 are cut to the full limit, so about a third of the requests need
            // the budget to themselves.
            std::uniform_int_distribution<std::uint64_t> size(1, 1500);
            for (int i = 0; i < 200; ++i) {
                auto r = budget.acquire(size(rng), never_cancelled());
                // The reservation is still held here and goes back at the end of each pass, which
                // lets the other threads move on.
                if (!r.has_value() || budget.used() > kLimit)
                    over = true;
            }
        });
    }
    for (auto& u : users)
        u.join();
    EXPECT_FALSE(over.load());
    EXPECT_EQ(budget.used(), 0U);
}

}  // namespace
}  // namespace mirvo::batch
