#pragma once

#include <cstdint>
#include <span>

namespace mirvo::draw {

/// Converts RGBA pixels from the profile to sRGB where possible; alpha untouched. Any failure
/// leaves the pixels as they were.
void to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba);

/// Converts RGBA pixels (or one 4-byte colour) given in sRGB into the profile; alpha untouched.
void from_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba);

/// True when the profile describes sRGB.
bool is_srgb_profile(std::span<const std::uint8_t> profile);

}  // namespace mirvo::draw
