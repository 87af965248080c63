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

}  // namespace mirvo::draw
