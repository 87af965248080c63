#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "app/opts/opts.h"

namespace mirvo::draw {

/// The 256-entry brightness/contrast table for amounts in -100..100.
std::array<std::uint8_t, 256> brightness_contrast_table(float brightness, float contrast);

/// Replaces every R, G and B byte c of the RGBA pixels by table[c]; alpha is left alone.
void apply_channel_table(std::span<std::uint8_t> rgba, const std::array<std::uint8_t, 256>& table);

/// Moves every pixel's R, G and B away from (or towards) its luma by saturation / 100 + 1.
void apply_saturation(std::span<std::uint8_t> rgba, float saturation);

/// The integer strength of the sharpening kernel for an amount in 0..100 (409 at 100).
std::int32_t sharpen_strength(float sharpen);

/// Sharpens R, G and B of a w x h picture by a 3 x 3 high-pass of its luma, edges repeated.
void apply_sharpen(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                   std::int32_t strength);

/// The whole "adjust" step: brightness and contrast, then saturation, then sharpening, each
/// only when its amount asks for it. In place; alpha is never changed.
void apply_adjust(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                  const opts::Adjust& adjust);

}  // namespace mirvo::draw
