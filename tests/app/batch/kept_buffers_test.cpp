// The budget accounting of the buffers a worker keeps from one image for the next.

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/batch/worker.h"
#include "support/fixtures.h"

namespace mirvo::batch {
namespace {

using decode::PixelBuffer;
using std::chrono::milliseconds;

// One image of `first` bytes that gives back buffers of the listed sizes, then another user
// holding `others`, then the next image of `next` bytes.
struct Case {
    const char* name;
    std::uint64_t first;
    std::vector<std::size_t> given;
    std::uint64_t kept;  // budget bytes (and store bytes) held between the images
    std::uint64_t others;
    std::uint64_t next;
    bool waits;  // the next image is not admitted while the other user holds (past one slice)
    std::uint64_t next_held;  // its reservation
};

TEST(WorkerBuffers, KeptBuffersCountAgainstTheBudget) {
    constexpr std::uint64_t kLimit = 1000;
    const Case cases[] = {
        {"kept buffer reused", 400, {300}, 300, 0, 400, false, 400},
        {"only the largest kept", 400, {50, 300, 20}, 300, 0, 400, false, 400},
        {"buffer beyond the reservation freed", 200, {300}, 0, 0, 400, false, 400},
        {"smaller next image keeps all", 400, {300}, 300, 0, 100, false, 300},
        {"rest fits exactly", 400, {300}, 300, 600, 400, false, 400},
        {"one past: kept buffers go, then it waits", 400, {300}, 300, 601, 400, true, 400},
        {"need above the limit", 1500, {900}, 900, 0, 5000, false, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBudget budget(kLimit);
        WorkerBuffers buffers;
        {
            auto r = buffers.reserve(budget, c.first, never_cancelled());
            ASSERT_TRUE(r.has_value());
            for (std::size_t n : c.given)
                buffers.store().give(PixelBuffer(n));
            buffers.keep(std::move(r).value());
        }
        EXPECT_EQ(buffers.kept_bytes(), c.kept);
        EXPECT_EQ(buffers.store().kept_bytes(), c.kept);
        EXPECT_EQ(budget.used(), c.kept);

        std::optional<MemoryReservation> other;
        if (c.others > 0) {
            auto o = budget.acquire(c.others, never_cancelled());
            ASSERT_TRUE(o.has_value());
            other = std::move(o).value();
        }
        std::atomic<bool> admitted{false};
        auto next = std::async(std::launch::async, [&] {
            auto r = buffers.reserve(budget, c.next, never_cancelled());
            admitted = true;
            return r;
        });
        if (c.waits) {
            // After its one slice of waiting the next image gives the kept bytes back; a busy
            // machine may take longer than the slice to get there, so wait for the state itself.
            testkit::wait_for([&] { return budget.used() == c.others; });
            std::this_thread::sleep_for(milliseconds(50));
            EXPECT_FALSE(admitted.load());
            EXPECT_EQ(budget.used(), c.others);  // the kept bytes were given back
            other.reset();
        }
        auto r = next.get();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->bytes(), c.next_held);
        EXPECT_EQ(budget.used(), c.next_held + (other ? other->bytes() : 0));
        // The kept buffer is there for the next image unless it had to go.
        EXPECT_EQ(buffers.store().kept_bytes(), c.waits ? 0U : c.kept);
        other.reset();
        r->reset();
        buffers.release();
        EXPECT_EQ(budget.used(), 0U);
        EXPECT_EQ(buffers.store().kept_bytes(), 0U);
    }
}

TEST(WorkerBuffers, RoomThatComesWithinOneWaitSliceKeepsTheBuffer) {
    MemoryBudget budget(1000);
    WorkerBuffers buffers;
    {
        auto r = buffers.reserve(budget, 400, never_cancelled());
        ASSERT_TRUE(r.has_value());
        buffers.store().give(PixelBuffer(300));
        buffers.keep(std::move(r).value());
    }
    auto other = budget.acquire(601, never_cancelled());
    ASSERT_TRUE(other.has_value());
    auto next = std::async(std::launch::async,
                           [&] { return buffers.reserve(budget, 400, never_cancelled()); });
    std::this_thread::sleep_for(milliseconds(30));
    other->reset();
    auto r = next.get();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes(), 400U);
    EXPECT_EQ(buffers.store().kept_bytes(), 300U);
}

TEST(WorkerBuffers, AWaitForTheNextImageCanBeCancelled) {
    MemoryBudget budget(1000);
    WorkerBuffers buffers;
    {
        auto r = buffers.reserve(budget, 400, never_cancelled());
        ASSERT_TRUE(r.has_value());
        buffers.store().give(PixelBuffer(300));
        buffers.keep(std::move(r).value());
    }
    auto other = budget.acquire(650, never_cancelled());
    ASSERT_TRUE(other.has_value());
    auto r = buffers.reserve(budget, 400, [] { return true; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().key, "img.err.cancelled");
    EXPECT_EQ(buffers.kept_bytes(), 0U);
    EXPECT_EQ(budget.used(), 650U);
}

}  // namespace
}  // namespace mirvo::batch
