#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace mirvo::draw {

/// The Lanczos3 kernel, radius 3.
double lanczos3(double x);

/// Resamples straight-alpha RGBA (`src` is exactly w * h * 4 bytes) to tw x th with separable
/// Lanczos3 over the whole source, alpha premultiplied while filtering.
Result<std::vector<std::uint8_t>> resize_rgba(std::span<const std::uint8_t> src, std::uint32_t w,
                                              std::uint32_t h, std::uint32_t tw, std::uint32_t th);

/// `resize_rgba` into `dst`, which must be exactly tw * th * 4 bytes; every byte of it is
/// written.
Result<void> resize_rgba_into(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                              std::span<std::uint8_t> dst, std::uint32_t tw, std::uint32_t th);

namespace detail {

/// The vector code paths of the resampler. `resize_rgba` picks the best one the processor runs.
enum class SimdPath : std::uint8_t { Plain, Sse41, Avx2 };

/// The paths this processor can run, plain first.
std::vector<SimdPath> available_simd_paths();

/// `resize_rgba` on a chosen path (one of `available_simd_paths()`); for tests and benchmarks.
Result<std::vector<std::uint8_t>> resize_rgba_on(SimdPath path, std::span<const std::uint8_t> src,
                                                 std::uint32_t w, std::uint32_t h, std::uint32_t tw,
                                                 std::uint32_t th);

}  // namespace detail

}  // namespace mirvo::draw
