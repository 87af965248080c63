/*
 * Adjusts brightness, contrast, saturation and sharpness of 8-bit RGBA pixels in place.
 * apply_adjust runs the steps in a fixed order, each on the rounded bytes the previous one left.
 * Brightness and contrast share one lookup table, while saturation and sharpening go through row
 * kernels that Highway dispatches at run time. Those kernels take whole vectors first and hand the
 * remaining pixels to the scalar helpers, so both forms must give identical results. Sharpening
 * first copies the picture's luma to a separate plane, which lets it overwrite pixels without
 * disturbing their neighbours' input.
 */
#include "app/draw/adjust.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

// Highway compiles the kernels below once per instruction set and picks one at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this same file again under this path, so the path has to follow the
// file if it moves. The guard around the scalar helpers and the HWY_ONCE block keep the shared
// code from being defined twice.
#define HWY_TARGET_INCLUDE "app/draw/adjust.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef MIRVO_DRAW_ADJUST_SCALAR
#define MIRVO_DRAW_ADJUST_SCALAR
namespace mirvo::draw::detail {

/// Rounds half away from zero and clamps into 0..255. Clamping first gives the same result
/// for every input (anything below -0.5 or above 255.5 ends at the bound either way) and lets
/// the rounding be a truncation plus a compare.
inline std::uint8_t round_clamp_u8(float v) {
    v = v > 0.0F ? (v < 255.0F ? v : 255.0F) : 0.0F;  // NaN goes to 0 as well.
    const auto whole = static_cast<std::int32_t>(v);
    // 12.5 gives whole 12 and frac 0.5, so 13. At the upper bound frac is 0, so the result cannot
    // reach 256 and wrap.
    const float frac = v - static_cast<float>(whole);
    return static_cast<std::uint8_t>(whole + (frac >= 0.5F ? 1 : 0));
}

inline std::uint8_t clamp_u8(std::int32_t v) {
    return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255));
}

// A factor of 0 gives gray, 1 changes nothing and 2 doubles the distance from luma. For (200, 100,
// 50), y is 124.2, so a factor of 2 gives 275.8, 75.8 and -24.2, stored as 255, 76 and 0.
inline void saturate_pixel(std::uint8_t* px, float f) {
    const float r = px[0];
    const float g = px[1];
    const float b = px[2];
    // The grouping matters: saturate_row adds in the same order, and another order could round
    // differently, so the pixels at the end of a run would no longer match the rest.
    const float y = (r * 0.299F + g * 0.587F) + b * 0.114F;
    px[0] = round_clamp_u8((r - y) * f + y);
    px[1] = round_clamp_u8((g - y) * f + y);
    px[2] = round_clamp_u8((b - y) * f + y);
}

// The weights add up to 256 and 128 rounds the shift, so white gives 65408 >> 8 = 255 and the
// result always fits a byte.
inline void luma_pixel(const std::uint8_t* c, std::uint8_t* out) {
    *out = static_cast<std::uint8_t>((77U * c[0] + 150U * c[1] + 29U * c[2] + 128U) >> 8);
}

/// The high-pass of one pixel from its luma neighbourhood, applied to its colour bytes.
inline void sharpen_pixel(std::uint8_t* c, const std::uint8_t* up, const std::uint8_t* mid,
                          const std::uint8_t* down, std::uint32_t x, std::uint32_t l,
                          std::uint32_t r, std::int32_t strength) {
    // l and r are the columns of the left and right neighbours; at an edge the caller passes x
    // itself. The weights cancel out (12 - 4 * 2 - 4 * 1), so a flat area gives 0 and stays
    // unchanged.
    const std::int32_t h =
        12 * mid[x] - 2 * (up[x] + down[x] + mid[l] + mid[r]) - (up[l] + up[r] + down[l] + down[r]);
    // The strength carries a factor of 256 and the kernel one of 16, together 4096. A luma of 200
    // among 100s gives h = 1200, and at strength 409 a delta of 490800 / 4096 = 119, added equally
    // to all three channels.
    const std::int32_t delta = (h * strength) / 4096;
    c[0] = clamp_u8(c[0] + delta);
    c[1] = clamp_u8(c[1] + delta);
    c[2] = clamp_u8(c[2] + delta);
}

}  // namespace mirvo::draw::detail
#endif

HWY_BEFORE_NAMESPACE();
namespace mirvo::draw::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Pixels are handled as 32-bit lanes (R in the low byte on the little-endian targets we
// build for); every float operation is the plain formula, in its written order, with no fused
// multiply-add, so results equal the scalar code bit for bit.
void saturate_row(std::uint8_t* HWY_RESTRICT px, std::size_t count, float f) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const std::size_t n = hn::Lanes(df);
    const auto kr = hn::Set(df, 0.299F);
    const auto kg = hn::Set(df, 0.587F);
    const auto kb = hn::Set(df, 0.114F);
    const auto vf = hn::Set(df, f);
    const auto zero = hn::Zero(df);
    const auto top = hn::Set(df, 255.0F);
    const auto half = hn::Set(df, 0.5F);
    const auto one = hn::Set(di, 1);
    const auto byte = hn::Set(du, 0xFFU);
    const auto alpha_mask = hn::Set(du, 0xFF000000U);
    // Vector form of round_clamp_u8: ConvertTo truncates, and the clamp comes first so that no
    // lane exceeds 255. The packing below relies on this, since a larger value would spill into
    // the next channel's byte.
    const auto round_clamp = [&](auto v) {
        v = hn::Min(hn::Max(v, zero), top);
        const auto whole = hn::ConvertTo(di, v);
        const auto frac = hn::Sub(v, hn::ConvertTo(df, whole));
        const auto up = hn::RebindMask(di, hn::Ge(frac, half));
        return hn::BitCast(du, hn::IfThenElse(up, hn::Add(whole, one), whole));
    };
    std::size_t i = 0;
    for (; i + n <= count; i += n) {
        std::uint8_t* p = px + i * 4;
        const auto v = hn::LoadU(du, reinterpret_cast<const std::uint32_t*>(p));
        const auto r = hn::ConvertTo(df, hn::BitCast(di, hn::And(v, byte)));
        const auto g = hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<8>(v), byte)));
        const auto b = hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<16>(v), byte)));
        const auto y = hn::Add(hn::Add(hn::Mul(r, kr), hn::Mul(g, kg)), hn::Mul(b, kb));
        const auto nr = round_clamp(hn::Add(hn::Mul(hn::Sub(r, y), vf), y));
        const auto ng = round_clamp(hn::Add(hn::Mul(hn::Sub(g, y), vf), y));
        const auto nb = round_clamp(hn::Add(hn::Mul(hn::Sub(b, y), vf), y));
        const auto out = hn::Or(hn::Or(nr, hn::ShiftLeft<8>(ng)),
                                hn::Or(hn::ShiftLeft<16>(nb), hn::And(v, alpha_mask)));
        hn::StoreU(out, du, reinterpret_cast<std::uint32_t*>(p));
    }
    // Fewer than n pixels are left here, too few for a full vector load.
    for (; i < count; ++i)
        detail::saturate_pixel(px + i * 4, f);
}

void luma_row(const std::uint8_t* HWY_RESTRICT px, std::uint8_t* HWY_RESTRICT luma,
              std::size_t count) {
    const hn::ScalableTag<std::int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    // Has as many lanes as di, so one step reads n pixels and writes exactly n luma bytes.
    const hn::Rebind<std::uint8_t, decltype(di)> d8;
    const std::size_t n = hn::Lanes(di);
    const auto byte = hn::Set(di, 0xFF);
    const auto kr = hn::Set(di, 77);
    const auto kg = hn::Set(di, 150);
    const auto kb = hn::Set(di, 29);
    const auto bias = hn::Set(di, 128);
    std::size_t i = 0;
    for (; i + n <= count; i += n) {
        const auto v =
            hn::BitCast(di, hn::LoadU(du, reinterpret_cast<const std::uint32_t*>(px + i * 4)));
        const auto r = hn::And(v, byte);
        const auto g = hn::And(hn::ShiftRight<8>(v), byte);
        const auto b = hn::And(hn::ShiftRight<16>(v), byte);
        const auto l = hn::ShiftRight<8>(
            hn::Add(hn::Add(hn::Mul(r, kr), hn::Mul(g, kg)), hn::Add(hn::Mul(b, kb), bias)));
        hn::StoreU(hn::DemoteTo(d8, l), d8, luma + i);
    }
    for (; i < count; ++i)
        detail::luma_pixel(px + i * 4, luma + i);
}

// Needs w >= 1, since w - 1 is used as an index. Neighbours are read only from the luma rows, so
// writing px in place does not affect later pixels.
void sharpen_row(std::uint8_t* HWY_RESTRICT px, const std::uint8_t* up, const std::uint8_t* mid,
                 const std::uint8_t* down, std::uint32_t w, std::int32_t strength) {
    // A single column is its own neighbour on both sides; the code below would read column 1.
    if (w == 1) {
        detail::sharpen_pixel(px, up, mid, down, 0, 0, 0, strength);
        return;
    }
    detail::sharpen_pixel(px, up, mid, down, 0, 0, 1, strength);
    const hn::ScalableTag<std::int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::Rebind<std::uint8_t, decltype(di)> d8;
    const std::size_t n = hn::Lanes(di);
    const auto vs = hn::Set(di, strength);
    const auto twelve = hn::Set(di, 12);
    const auto round_bias = hn::Set(di, 4095);
    const auto byte = hn::Set(di, 0xFF);
    const auto zero = hn::Zero(di);
    const auto top = hn::Set(di, 255);
    const auto alpha_mask = hn::Set(du, 0xFF000000U);
    const auto load = [&](const std::uint8_t* p) { return hn::PromoteTo(di, hn::LoadU(d8, p)); };
    std::uint32_t x = 1;
    // The furthest load starts at x + 1 and takes n bytes, so x + n must stay below w. With w = 10
    // and n = 4, steps run at x = 1 and 5, the second reading up to column 9, and only the last
    // pixel remains.
    for (; x + 1 + n <= w; x += static_cast<std::uint32_t>(n)) {
        const auto cross = hn::Add(hn::Add(load(up + x), load(down + x)),
                                   hn::Add(load(mid + x - 1), load(mid + x + 1)));
        const auto corners = hn::Add(hn::Add(load(up + x - 1), load(up + x + 1)),
                                     hn::Add(load(down + x - 1), load(down + x + 1)));
        const auto h =
            hn::Sub(hn::Sub(hn::Mul(twelve, load(mid + x)), hn::Add(cross, cross)), corners);
        // Division by 4096 toward zero: negative products get 4095 added before the shift.
        const auto prod = hn::Mul(h, vs);
        // For a product of -5000 a bare shift would give -2; with the bias it is -905 >> 12 = -1,
        // the same as the scalar division.
        const auto delta =
            hn::ShiftRight<12>(hn::Add(prod, hn::And(hn::BroadcastSignBit(prod), round_bias)));
        std::uint8_t* p = px + static_cast<std::size_t>(x) * 4;
        const auto v = hn::BitCast(di, hn::LoadU(du, reinterpret_cast<const std::uint32_t*>(p)));
        const auto clamp = [&](auto c) { return hn::Min(hn::Max(hn::Add(c, delta), zero), top); };
        const auto r = clamp(hn::And(v, byte));
        const auto g = clamp(hn::And(hn::ShiftRight<8>(v), byte));
        const auto b = clamp(hn::And(hn::ShiftRight<16>(v), byte));
        const auto out = hn::Or(
            hn::Or(hn::BitCast(du, r), hn::ShiftLeft<8>(hn::BitCast(du, g))),
            hn::Or(hn::ShiftLeft<16>(hn::BitCast(du, b)), hn::And(hn::BitCast(du, v), alpha_mask)));
        hn::StoreU(out, du, reinterpret_cast<std::uint32_t*>(p));
    }
    for (; x + 1 < w; ++x) {
        detail::sharpen_pixel(px + static_cast<std::size_t>(x) * 4, up, mid, down, x, x - 1, x + 1,
                              strength);
    }
    // The last pixel repeats itself as its right neighbour. w is at least 2 here, so w - 2 is
    // valid.
    detail::sharpen_pixel(px + static_cast<std::size_t>(w - 1) * 4, up, mid, down, w - 1, w - 2,
                          w - 1, strength);
}

}  // namespace mirvo::draw::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace mirvo::draw {

HWY_EXPORT(saturate_row);
HWY_EXPORT(sharpen_row);
HWY_EXPORT(luma_row);

std::array<std::uint8_t, 256> brightness_contrast_table(float brightness, float contrast) {
    const float b = 1.27F * brightness;
    // Contrast scales the distance from 127.5: -100 gives a factor of 0, which turns every entry
    // into 128, and 100 gives 2.5, which moves 100 to 58.75, stored as 59. Brightness is added
    // before the scaling, so contrast amplifies it too.
    const float k = contrast > 0.0F ? contrast / 100.0F * 1.5F + 1.0F : contrast / 100.0F + 1.0F;
    std::array<std::uint8_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const float v = ((static_cast<float>(i) + b) - 127.5F) * k + 127.5F;
        table[i] = detail::round_clamp_u8(v);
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

void apply_saturation(std::span<std::uint8_t> rgba, float saturation) {
    HWY_DYNAMIC_DISPATCH(saturate_row)(rgba.data(), rgba.size() / 4, saturation / 100.0F + 1.0F);
}

// 100 gives 409.6, cut to 409. Amounts below about 0.25 come out as 0, for which apply_sharpen
// does nothing.
std::int32_t sharpen_strength(float sharpen) {
    return static_cast<std::int32_t>(std::trunc(sharpen / 100.0F * 1.6F * 256.0F));
}

void apply_sharpen(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                   std::int32_t strength) {
    if (w == 0 || h == 0 || strength <= 0)
        return;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    // A buffer too small for w x h pixels is left as it is, with no error reported.
    if (rgba.size() < count * 4)
        return;
    // One byte of luma per pixel, taken before any pixel changes.
    std::vector<std::uint8_t> luma(count);
    // Rows follow each other without padding, so the whole picture can go through as one run.
    HWY_DYNAMIC_DISPATCH(luma_row)(rgba.data(), luma.data(), count);
    for (std::uint32_t y = 0; y < h; ++y) {
        // The top and bottom rows stand in for their missing neighbours; with h = 1 all three luma
        // rows are the same one.
        const std::uint32_t yu = y == 0 ? 0 : y - 1;
        const std::uint32_t yd = y + 1 < h ? y + 1 : h - 1;
        HWY_DYNAMIC_DISPATCH(sharpen_row)
        (rgba.data() + static_cast<std::size_t>(y) * w * 4,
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
    if (adjust.saturation != 0.0F)
        apply_saturation(rgba, adjust.saturation);
    // Unlike the other amounts, a negative one is ignored here.
    if (adjust.sharpen > 0.0F)
        apply_sharpen(rgba, w, h, sharpen_strength(adjust.sharpen));
}

}  // namespace mirvo::draw
#endif  // HWY_ONCE
