#include "app/draw/adjust.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace mirvo::draw {
namespace {

/// Rounds half away from zero and clamps into 0..255. Clamping first gives the same result
/// for every input (anything below -0.5 or above 255.5 ends at the bound either way) and lets
/// the rounding be a truncation plus a compare, which the compiler can vectorise.
inline std::uint8_t round_clamp_u8(float v) {
    v = v > 0.0F ? (v < 255.0F ? v : 255.0F) : 0.0F;  // NaN goes to 0 as well.
    const auto whole = static_cast<std::int32_t>(v);
    const float frac = v - static_cast<float>(whole);
    return static_cast<std::uint8_t>(whole + (frac >= 0.5F ? 1 : 0));
}

inline std::uint8_t clamp_u8(std::int32_t v) {
    return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255));
}

}  // namespace

std::array<std::uint8_t, 256> brightness_contrast_table(float brightness, float contrast) {
    const float b = 1.27F * brightness;
    const float k = contrast > 0.0F ? contrast / 100.0F * 1.5F + 1.0F : contrast / 100.0F + 1.0F;
    std::array<std::uint8_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const float v = ((static_cast<float>(i) + b) - 127.5F) * k + 127.5F;
        table[i] = round_clamp_u8(v);
    }
    return table;
}

void apply_channel_table(std::span<std::uint8_t> rgba, const std::array<std::uint8_t, 256>& table) {
    std::uint8_t* p = rgba.data();
    const std::size_t n = rgba.size() / 4;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        p[0] = table[p[0]];
        p[1] = table[p[1]];
        p[2] = table[p[2]];
    }
}

__attribute__((target_clones("avx2", "default"))) void apply_saturation(
    std::span<std::uint8_t> rgba, float saturation) {
    const float f = saturation / 100.0F + 1.0F;
    std::uint8_t* p = rgba.data();
    const std::size_t n = rgba.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* px = p + i * 4;
        const float r = px[0];
        const float g = px[1];
        const float b = px[2];
        const float y = (r * 0.299F + g * 0.587F) + b * 0.114F;
        px[0] = round_clamp_u8((r - y) * f + y);
        px[1] = round_clamp_u8((g - y) * f + y);
        px[2] = round_clamp_u8((b - y) * f + y);
    }
}

std::int32_t sharpen_strength(float sharpen) {
    return static_cast<std::int32_t>(std::trunc(sharpen / 100.0F * 1.6F * 256.0F));
}

namespace {

/// Adds the high-pass of luma row `mid` (with rows `up` and `down` above and below, edges
/// already repeated by the caller) to the colour bytes of one picture row.
__attribute__((target_clones("avx2", "default"))) void sharpen_row(
    std::uint8_t* px, const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
    std::uint32_t w, std::int32_t strength) {
    const auto apply = [&](std::uint32_t x, std::uint32_t l, std::uint32_t r) {
        const std::int32_t h = 12 * mid[x] - 2 * (up[x] + down[x] + mid[l] + mid[r]) -
                               (up[l] + up[r] + down[l] + down[r]);
        const std::int32_t delta = (h * strength) / 4096;
        std::uint8_t* c = px + static_cast<std::size_t>(x) * 4;
        c[0] = clamp_u8(c[0] + delta);
        c[1] = clamp_u8(c[1] + delta);
        c[2] = clamp_u8(c[2] + delta);
    };
    if (w == 1) {
        apply(0, 0, 0);
        return;
    }
    apply(0, 0, 1);
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
        const std::int32_t h = 12 * mid[x] - 2 * (up[x] + down[x] + mid[x - 1] + mid[x + 1]) -
                               (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]);
        const std::int32_t delta = (h * strength) / 4096;
        std::uint8_t* c = px + static_cast<std::size_t>(x) * 4;
        c[0] = clamp_u8(c[0] + delta);
        c[1] = clamp_u8(c[1] + delta);
        c[2] = clamp_u8(c[2] + delta);
    }
    apply(w - 1, w - 2, w - 1);
}

}  // namespace

void apply_sharpen(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                   std::int32_t strength) {
    if (w == 0 || h == 0 || strength <= 0) return;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    if (rgba.size() < count * 4) return;
    // One byte of luma per pixel, taken before any pixel changes.
    std::vector<std::uint8_t> luma(count);
    const std::uint8_t* src = rgba.data();
    for (std::size_t i = 0; i < count; ++i, src += 4) {
        luma[i] = static_cast<std::uint8_t>((77U * src[0] + 150U * src[1] + 29U * src[2] + 128U) >> 8);
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t yu = y == 0 ? 0 : y - 1;
        const std::uint32_t yd = y + 1 < h ? y + 1 : h - 1;
        sharpen_row(rgba.data() + static_cast<std::size_t>(y) * w * 4,
                    luma.data() + static_cast<std::size_t>(yu) * w,
                    luma.data() + static_cast<std::size_t>(y) * w,
                    luma.data() + static_cast<std::size_t>(yd) * w, w, strength);
    }
}

void apply_adjust(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                  const opts::Adjust& adjust) {
    if (adjust.brightness != 0.0F || adjust.contrast != 0.0F) {
        apply_channel_table(rgba, brightness_contrast_table(adjust.brightness, adjust.contrast));
    }
    if (adjust.saturation != 0.0F) apply_saturation(rgba, adjust.saturation);
    if (adjust.sharpen > 0.0F) apply_sharpen(rgba, w, h, sharpen_strength(adjust.sharpen));
}

}  // namespace mirvo::draw
