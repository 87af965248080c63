/*
 * Counts reserved bytes against a fixed limit and makes callers wait while there is no room. A
 * successful acquire or try_acquire raises used_ and hands out a MemoryReservation, whose reset,
 * shrink_to or destructor lowers it again through release. The mutex guards used_ and seq_; a
 * reservation itself has no lock.
 */
#include "app/batch/budget.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <string>
#include <utility>

#include "base/msg_keys.h"

namespace mirvo::batch {

namespace {

constexpr std::uint64_t kMinLimit = 536'870'912;    // 512 MiB
constexpr std::uint64_t kMaxLimit = 3'221'225'472;  // 3 GiB
constexpr std::uint64_t kUnknownLimit = 644'245'092;
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

}  // namespace

MemoryReservation::MemoryReservation(MemoryReservation&& o) noexcept
    : budget_(std::exchange(o.budget_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& o) noexcept {
    if (this != &o) {
        // Gives back the bytes held so far before taking over the new ones; otherwise they would
        // stay counted in used_ for good.
        reset();
        budget_ = std::exchange(o.budget_, nullptr);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

void MemoryReservation::reset() {
    if (budget_ != nullptr)
        budget_->release(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

void MemoryReservation::shrink_to(std::uint64_t bytes) {
    if (budget_ == nullptr || bytes_ <= bytes)
        return;
    budget_->release(bytes_ - bytes);
    bytes_ = bytes;
}

void MemoryReservation::merge(MemoryReservation&& other) {
    if (other.budget_ == nullptr)
        return;
    MI_CHECK(budget_ == nullptr || budget_ == other.budget_);
    // An empty reservation adopts the other's budget here. Only ownership moves, so used_ stays as
    // it is: 300 merged with 200 holds 500, and the other is left with nothing to release.
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ += std::exchange(other.bytes_, 0);
}

MemoryBudget::MemoryBudget(std::uint64_t limit) : limit_(std::max<std::uint64_t>(limit, 1)) {}

Result<MemoryReservation> MemoryBudget::acquire(std::uint64_t bytes, const IsCancelled& cancelled) {
    // A request above the limit is cut down to it, so it can be granted once all else is given
    // back instead of waiting forever.
    const std::uint64_t n = std::min(bytes, limit_);
    std::unique_lock lock(mu_);
    for (;;) {
        if (used_ + n <= limit_) {
            used_ += n;
            // The temporary dies while mu_ is still held. Having been moved from, it has no
            // budget, so its destructor does not call release and lock mu_ again.
            return MemoryReservation(*this, n);
        }
        if (cancelled && cancelled())
            return fail(kImgErrCancelled);
        // Waiting on the counter rather than on used_ also notices a release whose bytes another
        // thread took at once. The time limit lets `cancelled` be asked again when nothing is
        // released.
        const std::uint32_t seen = seq_;
        cv_.wait_for(lock, kWaitSlice, [&] { return seq_ != seen; });
    }
}

std::optional<MemoryReservation> MemoryBudget::try_acquire(std::uint64_t bytes) {
    const std::uint64_t n = std::min(bytes, limit_);
    std::lock_guard lock(mu_);
    if (used_ + n > limit_)
        return std::nullopt;
    used_ += n;
    return MemoryReservation(*this, n);
}

void MemoryBudget::release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        MI_CHECK(used_ >= bytes);
        used_ -= bytes;
        ++seq_;
    }
    // Wakes all waiters, since one release may make room for several small requests or only for
    // some of them.
    cv_.notify_all();
}

std::uint64_t MemoryBudget::used() const {
    std::lock_guard lock(mu_);
    return used_;
}

std::uint64_t budget_limit(std::optional<std::uint64_t> available) {
    if (!available)
        return kUnknownLimit;
    // Dividing first keeps the product from overflowing. 8 GiB gives 2,576,980,377; 1 GiB gives
    // 322,122,546, which is raised to the minimum.
    return std::clamp((*available / 10) * 3, kMinLimit, kMaxLimit);
}

std::optional<std::uint64_t> read_mem_available() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view kKey = "MemAvailable:";
        if (line.rfind(kKey, 0) != 0)
            continue;
        // from_chars does not skip leading spaces, and it stops by itself at the unit after the
        // digits.
        std::size_t i = kKey.size();
        while (i < line.size() && line[i] == ' ')
            ++i;
        std::uint64_t kib = 0;
        auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), kib);
        if (ec != std::errc() || end == line.data() + i)
            return std::nullopt;
        if (kib > UINT64_MAX / 1024)
            return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

MemoryBudget& memory_budget() {
    // Created once, thread-safely, from the memory free at first use; never destroyed so that
    // a thread still running at exit cannot touch a dead budget.
    static MemoryBudget* const budget = new MemoryBudget(budget_limit(read_mem_available()));
    return *budget;
}

Result<MemoryReservation> acquire_memory_budget(std::uint64_t bytes, const IsCancelled& cancelled) {
    return memory_budget().acquire(bytes, cancelled);
}

void release_memory_budget(std::uint64_t bytes) {
    memory_budget().release(bytes);
}

}  // namespace mirvo::batch
