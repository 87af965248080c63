#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace mirvo::draw {

/// Converts RGBA pixels from an RGB or gray profile to sRGB; alpha untouched. Nothing needs
/// doing for a profile that names sRGB, one that does not parse (viewers then show the pixels
/// as sRGB too) or one of another colour space. A profile that parses but gives no conversion
/// fails with "img.err.broken" ("img.err.memory" when the engine cannot make its sRGB), the
/// pixels as they were: dropping such a profile silently would show the pixels in wrong colours.
Result<void> to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba);

/// Converts RGBA pixels (or one 4-byte colour) given in sRGB into the profile the picture
/// keeps; alpha untouched; nothing for a profile that names sRGB. A profile that cannot be
/// parsed or converted into fails as in to_srgb, the values as they were.
Result<void> from_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba);

/// True when the profile describes sRGB.
bool is_srgb_profile(std::span<const std::uint8_t> profile);

namespace detail {

/// The matrix-shaper path of `to_srgb` alone, on the vector code chosen for this processor,
/// whatever the buffer size: false (pixels untouched) when the profile does not qualify for it.
/// For tests and benchmarks.
bool to_srgb_fast(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba);

}  // namespace detail

}  // namespace mirvo::draw
