#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "base/cancel.h"
#include "base/result.h"

namespace mirvo::batch {

class MemoryBudget;

/// Bytes held from a MemoryBudget; given back exactly once, when it is reset or destroyed.
class [[nodiscard]] MemoryReservation {
public:
    MemoryReservation() = default;
    MemoryReservation(MemoryBudget& budget, std::uint64_t bytes)
        : budget_(&budget), bytes_(bytes) {}
    ~MemoryReservation() { reset(); }
    MemoryReservation(MemoryReservation&& o) noexcept;
    MemoryReservation& operator=(MemoryReservation&& o) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    /// The bytes held (0 once given back).
    std::uint64_t bytes() const { return bytes_; }
    /// Gives the bytes back now.
    void reset();
    /// Gives back what is held above `bytes` now (nothing when it holds no more than that).
    void shrink_to(std::uint64_t bytes);
    /// Takes over the bytes of `other`, which must come from the same budget (or be empty).
    void merge(MemoryReservation&& other);

private:
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

/// Admission control for decoding work: users reserve an estimate before they allocate and wait
/// while the reservations of others leave no room. It allocates nothing itself.
class MemoryBudget {
public:
    /// A budget of `limit` bytes (at least 1).
    explicit MemoryBudget(std::uint64_t limit);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    /// Reserves min(bytes, limit). While it does not fit, asks `cancelled` (under the lock, so
    /// it must be a cheap read) and waits for a release for at most 100 ms between tests. A
    /// request that fits is granted even when `cancelled` says true. Fails only with
    /// "img.err.cancelled".
    Result<MemoryReservation> acquire(std::uint64_t bytes, const IsCancelled& cancelled);
    /// Reserves min(bytes, limit) when it fits now; nothing, without waiting, when it does not.
    std::optional<MemoryReservation> try_acquire(std::uint64_t bytes);
    /// Gives back bytes taken by acquire; MemoryReservation calls it.
    void release(std::uint64_t bytes);

    std::uint64_t limit() const { return limit_; }
    /// Bytes currently reserved.
    std::uint64_t used() const;

private:
    const std::uint64_t limit_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t used_ = 0;
    std::uint32_t seq_ = 0;  // Raised by every release; waiters wake on a change.
};

/// Reservation arithmetic that stops at the largest value instead of wrapping, so that a huge
/// claimed size asks for too much rather than for almost nothing.
constexpr std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}
constexpr std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

/// The budget limit for `available` bytes of free memory: 30 % of it, kept within 512 MiB and
/// 3 GiB; 644,245,092 when the amount is unknown.
std::uint64_t budget_limit(std::optional<std::uint64_t> available);

/// MemAvailable from /proc/meminfo in bytes, or nothing when it cannot be read.
std::optional<std::uint64_t> read_mem_available();

/// The process-wide budget, created on first use from the memory free at that moment.
MemoryBudget& memory_budget();

/// Reserves from the process-wide budget.
Result<MemoryReservation> acquire_memory_budget(std::uint64_t bytes, const IsCancelled& cancelled);
/// Gives bytes back to the process-wide budget (MemoryReservation does this by itself).
void release_memory_budget(std::uint64_t bytes);

}  // namespace mirvo::batch
