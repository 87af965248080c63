/*
 * Checks that work split into numbered bands runs every band exactly once, however the calling
 * thread and the helper threads share it. Helpers supplies threads parked in help().
 * BandHelpers::run returns when all bands have ended, while PostedBands hands its bands out on
 * construction and is collected by wait() or its destructor. ScopedBandHelpers ties a set of
 * helpers to the current thread, which is where band_count and PostedBands find it. A band that
 * throws does not stop the others; its exception reaches the caller afterwards.
 */
#include "base/bands.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

// Helper threads that wait in help() until the object goes.
struct Helpers {
    BandHelpers bands;
    std::vector<std::thread> threads;
    // Returns once all n threads count as idle. Without that wait a test could start before its
    // helpers arrived, and band_count, which depends on the idle number, would vary from run to
    // run.
    explicit Helpers(int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] { bands.help(); });
        while (bands.idle() < static_cast<std::size_t>(n))
            std::this_thread::yield();
    }
    ~Helpers() {
        // stop() has to come before the joins: the threads sit in help() until they are told to
        // stop, so joining first would hang.
        bands.stop();
        for (auto& t : threads)
            t.join();
    }
};

TEST(BandHelpers, EveryBandRunsOnceWhoeverHelps) {
    for (int helpers : {0, 1, 3}) {
        for (std::size_t count : {0U, 1U, 2U, 7U, 100U}) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers, " + std::to_string(count) + " bands");
            Helpers h(helpers);
            // Atomics cannot be copied or moved, so the vector gets its final size here. For a
            // count of 0 it is empty, and run() must not call the function at all.
            std::vector<std::atomic<int>> runs(count);
            std::atomic<int> other_threads{0};
            const auto caller = std::this_thread::get_id();
            h.bands.run(count, [&](std::size_t band) {
                if (std::this_thread::get_id() != caller)
                    ++other_threads;
                // Long enough that waiting helpers get a share.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++runs[band];
            });
            for (std::size_t b = 0; b < count; ++b)
                EXPECT_EQ(runs[b].load(), 1) << "band " << b;
            if (helpers == 0) {
                EXPECT_EQ(other_threads.load(), 0);
            }
        }
    }
}

TEST(BandHelpers, SeveralOwnersShareTheHelpers) {
    Helpers h(2);
    std::atomic<int> total{0};
    std::vector<std::thread> owners;
    for (int o = 0; o < 4; ++o) {
        // Four threads call run() on the same object at once, so bands of different calls are
        // pending together and must not be mixed up or lost.
        owners.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                h.bands.run(5, [&](std::size_t) { ++total; });
        });
    }
    for (auto& t : owners)
        t.join();
    EXPECT_EQ(total.load(), 4 * 20 * 5);
}

TEST(BandHelpers, AFailingBandIsThrownAfterEveryBandEnded) {
    Helpers h(2);
    std::atomic<int> ended{0};
    EXPECT_THROW(h.bands.run(6,
                             [&](std::size_t band) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                 // Counted before the throw, so the failing band is included and
                                 // the total is 6. If run() threw as soon as band 1 failed, bands
                                 // still asleep would be missing from it.
                                 ++ended;
                                 if (band == 1)
                                     throw std::runtime_error("band");
                             }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 6);
}

TEST(BandHelpers, StoppedHelpersReturnAndRunStillFinishesAlone) {
    BandHelpers bands;
    bands.stop();
    bands.help();  // returns at once
    // A plain int is enough: after stop() no helper takes part and all bands run on this thread.
    int runs = 0;
    bands.run(3, [&](std::size_t) { ++runs; });
    EXPECT_EQ(runs, 3);
}

TEST(BandCount, FollowsTheIdleHelpersOfTheCallingThread) {
    EXPECT_EQ(band_count(32), 1U);  // no helpers of its own
    {
        // Helpers are attached but no thread waits in them, which gives the same answer as having
        // none.
        BandHelpers none_idle;
        const ScopedBandHelpers use(none_idle);
        EXPECT_EQ(band_count(32), 1U);
    }
    Helpers h(3);
    // Declared after h, so it is detached before h stops and joins its threads.
    const ScopedBandHelpers use(h.bands);
    struct Case {
        std::size_t most, bands;
    };
    // Three idle helpers and the caller make four threads, and 8 is two bands for each. The
    // argument caps that, so 7 gives 7, and the result never drops below 1, even for 0.
    const Case cases[] = {{32, 8}, {8, 8}, {7, 7}, {1, 1}, {0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(band_count(c.most), c.bands) << "most " << c.most;
}

TEST(ForEachBand, RunsInOrderWithoutHelpers) {
    // Filled without a lock, which works because this thread has no helpers and runs all the bands
    // itself.
    std::vector<std::size_t> order;
    for_each_band(4, [&](std::size_t band) { order.push_back(band); });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(PostedBands, RunWhileTheCallerGoesOnAndAreAllDoneAfterWait) {
    for (int helpers : {0, 2}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        Helpers h(helpers);
        const ScopedBandHelpers use(h.bands);
        std::vector<std::atomic<int>> runs(40);
        std::vector<PostedBands> posted;
        for (std::size_t job = 0; job < 8; ++job) {
            // job is captured by value because the loop moves on while bands are still pending;
            // runs outlives them and is taken by reference. The vector reserves no space, so its
            // growth moves earlier PostedBands whose bands may be running.
            posted.emplace_back(5, [&runs, job](std::size_t band) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                // Each job owns five slots: band 3 of job 2 counts in slot 13.
                ++runs[job * 5 + band];
            });
        }
        for (std::size_t job = 0; job < 8; job += 2)
            posted[job].wait();
        // Jobs 0, 2, 4 and 6 were waited for, and their slots start at 0, 10, 20 and 30. The other
        // jobs may still be running and are not looked at yet.
        for (std::size_t b = 0; b < 40; b += 10) {
            for (std::size_t k = 0; k < 5; ++k)
                EXPECT_EQ(runs[b + k].load(), 1) << "band " << b + k;
        }
        posted.clear();  // the destructor waits for the rest
        for (std::size_t b = 0; b < 40; ++b)
            EXPECT_EQ(runs[b].load(), 1) << "band " << b;
    }
}

TEST(PostedBands, AFailingBandIsThrownByWaitOnce) {
    for (int helpers : {-1, 0, 1}) {  // -1: the thread has no helpers at all
        Helpers h(std::max(helpers, 0));
        // Optional, so that the helpers are attached only in some rounds yet stay attached to the
        // end of the round.
        std::optional<ScopedBandHelpers> use;
        if (helpers >= 0)
            use.emplace(h.bands);
        std::atomic<int> ran{0};
        PostedBands posted(3, [&](std::size_t band) {
            ++ran;
            if (band == 1)
                throw std::runtime_error("band 1");
        });
        EXPECT_THROW(posted.wait(), std::runtime_error);
        EXPECT_EQ(ran.load(), 3);
        // The first wait() has delivered the failure, so a second one returns normally.
        EXPECT_NO_THROW(posted.wait());
    }
}

// What wait() throws when several bands fail.
std::string thrown_by(PostedBands& posted) {
    // "nothing" means wait() returned normally. An exception of another type is not caught and
    // fails the test.
    try {
        posted.wait();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "nothing";
}

TEST(PostedBands, OfSeveralFailuresTheFirstIsThrown) {
    // With one thread running every band, "first" is band order; with a helper it is whichever
    // failed first, so only the kind of answer is fixed.
    for (int helpers : {-1, 0, 2}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        Helpers h(std::max(helpers, 0));
        std::optional<ScopedBandHelpers> use;
        if (helpers >= 0)
            use.emplace(h.bands);
        std::atomic<int> ran{0};
        PostedBands posted(4, [&](std::size_t band) {
            ++ran;
            if (band == 1 || band == 3)
                throw std::runtime_error("band " + std::to_string(band));
        });
        const std::string got = thrown_by(posted);
        if (helpers <= 0)
            EXPECT_EQ(got, "band 1");
        else
            EXPECT_TRUE(got == "band 1" || got == "band 3") << got;
        // Bands after the first failure still run, the second failing one included.
        EXPECT_EQ(ran.load(), 4);
    }
}

}  // namespace
}  // namespace mirvo
