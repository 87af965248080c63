#pragma once

#include <cstdint>

namespace mirvo {

/// Longest side, in pixels, of a picture the program reads, makes or is asked to make.
inline constexpr std::uint32_t kMaxImageSide = 65'000;

/// Most pixels of a picture the program reads, makes or is asked to make.
inline constexpr std::uint64_t kMaxImagePixels = 250'000'000;

}  // namespace mirvo
