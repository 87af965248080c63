#pragma once

// The memory a piece of work makes the process hold at its peak, for tests that bound what a
// hostile input may cost.

#include <cstdint>
#include <functional>
#include <optional>

namespace mirvo::testkit {

/// How far the process's peak resident memory rose above its size before `work` ran, in bytes.
/// The kernel's peak mark is first lowered to the present size, so an earlier, larger peak
/// does not hide the rise. `work` always runs; nothing is measured when the system keeps no
/// such mark or does not let it be lowered. Other threads of the process count too.
std::optional<std::uint64_t> peak_memory_rise(const std::function<void()>& work);

}  // namespace mirvo::testkit
