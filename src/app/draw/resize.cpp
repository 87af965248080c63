#include "app/draw/resize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include <immintrin.h>

#include "app/decode/buffers.h"
#include "base/bands.h"
#include "base/msg_keys.h"

// Highway compiles the vector kernels below once per instruction set; every resample takes the
// kernel table of the best one this processor runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "app/draw/resize.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef MIRVO_DRAW_RESIZE_SHARED
#define MIRVO_DRAW_RESIZE_SHARED

// Separable Lanczos3 in fixed point.
//
// Every source row is premultiplied into 16-bit values (q = c * a / 2, alpha as a * 255 / 2),
// filtered horizontally with 1.14 weights into a ring of 16-bit rows (v = q / 2), and each
// output row is the weighted sum of the ring rows in its window (again 1.14 weights, 32-bit
// sums). The colour is then divided by the alpha: the common scale of colour and alpha cancels,
// so constant pictures stay exactly constant. Wide aspect changes that would need a large ring
// are done in vertical strips of output columns.

namespace mirvo::draw {

double lanczos3(double x) {
    x = std::fabs(x);
    if (x >= 3.0)
        return 0.0;
    if (x < 1e-12)
        return 1.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

namespace {

constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;
// One step of output alpha after both passes: alpha a enters as a * 255 / 2, leaves the
// horizontal pass halved and the vertical pass scaled by 2^14.
constexpr float kAlphaUnit = 255.0F / 4.0F * static_cast<float>(kWeightOne);
// Upper bound for the ring (16-bit rows of the window) before strips are used.
constexpr std::size_t kRingBudgetBytes = std::size_t{4} << 20;

// Filter taps of one axis: for output i the weights w[i * taps + k] apply to source
// start[i] + k. Every window has the same length `taps`; unused places carry weight 0.
struct Coeffs {
    std::uint32_t taps = 0;
    std::vector<std::uint32_t> start;
    std::vector<std::int16_t> w;
    // The weights as 32-bit pairs (w[k], w[k+1]) repeated four times, for the vector passes.
    std::vector<std::int32_t> pairs;
};

// Vector weight layout: for each output and each pair of taps, the pair as one 32-bit value
// (low half the first tap) four times.
void make_pairs(Coeffs& c) {
    const std::size_t outs = c.start.size();
    const std::size_t half = c.taps / 2;
    c.pairs.assign(outs * half * 4, 0);
    for (std::size_t i = 0; i < outs; ++i) {
        for (std::size_t k = 0; k < half; ++k) {
            const auto lo = static_cast<std::uint16_t>(c.w[i * c.taps + 2 * k]);
            const auto hi = static_cast<std::uint16_t>(c.w[i * c.taps + 2 * k + 1]);
            const auto pair = static_cast<std::int32_t>((std::uint32_t{hi} << 16) | lo);
            for (std::size_t r = 0; r < 4; ++r)
                c.pairs[(i * half + k) * 4 + r] = pair;
        }
    }
}

// One output's taps as they are worked out: weight w[k] applies to source pixel first + k.
template <class Weight>
struct Window {
    std::int64_t first = 0;
    std::vector<Weight> w;
};

// The Lanczos3 weights of output i over the source pixels its support reaches, the support
// clamped to the source, and their sum.
struct ExactWindow {
    Window<double> taps;
    double sum = 0.0;
};

ExactWindow lanczos_window(std::uint32_t i, std::uint32_t src, double scale, double stretch) {
    const double support = 3.0 * stretch;
    const double center = (static_cast<double>(i) + 0.5) * scale;
    auto first = static_cast<std::int64_t>(std::ceil(center - support - 0.5));
    auto last = static_cast<std::int64_t>(std::floor(center + support - 0.5));
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, std::int64_t{src} - 1);
    if (last < first)
        first = last =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(center), 0, std::int64_t{src} - 1);
    ExactWindow e;
    e.taps.first = first;
    e.taps.w.assign(static_cast<std::size_t>(last - first + 1), 0.0);
    for (std::int64_t j = first; j <= last; ++j) {
        const double v = lanczos3((static_cast<double>(j) + 0.5 - center) / stretch);
        e.taps.w[static_cast<std::size_t>(j - first)] = v;
        e.sum += v;
    }
    if (!(std::fabs(e.sum) > 1e-9)) {
        // Cannot happen for Lanczos3 windows of at least one pixel; take the nearest pixel.
        std::fill(e.taps.w.begin(), e.taps.w.end(), 0.0);
        e.taps.w[0] = 1.0;
        e.sum = 1.0;
    }
    return e;
}

// The weights in 1.14 fixed point, by quantising their running sum, so they add up to exactly
// 1.0 and the tiny weights of very wide windows are not all lost to rounding.
Window<std::int32_t> quantise(const ExactWindow& e) {
    const std::vector<double>& d = e.taps.w;
    Window<std::int32_t> win{e.taps.first, std::vector<std::int32_t>(d.size())};
    double run = 0.0;
    std::int32_t before = 0;
    for (std::size_t k = 0; k < d.size(); ++k) {
        run += d[k] / e.sum;
        const auto upto = k + 1 == d.size()
                              ? kWeightOne
                              : static_cast<std::int32_t>(std::lround(run * kWeightOne));
        win.w[k] = upto - before;
        before = upto;
    }
    return win;
}

// Drops zero weights at both ends (an unchanged axis keeps a single tap), keeping one.
void trim_zero_ends(Window<std::int32_t>& win) {
    std::size_t lo = 0;
    std::size_t hi = win.w.size();
    while (hi - lo > 1 && win.w[lo] == 0)
        ++lo;
    while (hi - lo > 1 && win.w[hi - 1] == 0)
        --hi;
    win.first += static_cast<std::int64_t>(lo);
    win.w = std::vector<std::int32_t>(win.w.begin() + static_cast<std::ptrdiff_t>(lo),
                                      win.w.begin() + static_cast<std::ptrdiff_t>(hi));
}

// The passes rely on windows that never move left; trimming may have broken that, so a window
// that starts after its successor is widened to the left with zero weights.
void keep_windows_in_order(std::vector<Window<std::int32_t>>& windows) {
    for (std::size_t i = windows.size(); i-- > 1;) {
        Window<std::int32_t>& prev = windows[i - 1];
        const std::int64_t to = windows[i].first;
        if (prev.first > to) {
            prev.w.insert(prev.w.begin(), static_cast<std::size_t>(prev.first - to), 0);
            prev.first = to;
        }
    }
}

// Every window in one table of `taps` places, the longest window's length rounded up to a
// multiple of `align`.
Coeffs lay_out(const std::vector<Window<std::int32_t>>& windows, std::uint32_t src,
               std::uint32_t align) {
    std::size_t longest = 1;
    for (const Window<std::int32_t>& win : windows)
        longest = std::max(longest, win.w.size());
    const auto dst = static_cast<std::uint32_t>(windows.size());
    Coeffs c;
    c.taps = static_cast<std::uint32_t>((longest + align - 1) / align * align);
    c.start.resize(dst);
    c.w.assign(std::size_t{dst} * c.taps, 0);
    for (std::uint32_t i = 0; i < dst; ++i) {
        const Window<std::int32_t>& win = windows[i];
        // Move the window left where it would run past the end, so reads stay inside the source
        // whenever the source is long enough; the extra places get weight 0.
        std::int64_t first = win.first;
        const std::int64_t room = std::int64_t{src} - std::int64_t{c.taps};
        if (first > room)
            first = std::max<std::int64_t>(room, 0);
        c.start[i] = static_cast<std::uint32_t>(first);
        const auto shift = static_cast<std::size_t>(win.first - first);
        for (std::size_t k = 0; k < win.w.size(); ++k) {
            c.w[std::size_t{i} * c.taps + shift + k] = static_cast<std::int16_t>(win.w[k]);
        }
    }
    return c;
}

// The filter of one axis from src to dst pixels, its windows `align` taps at a time (the
// vector passes read two); with their pairs for the vector passes when align > 1.
Coeffs make_coeffs(std::uint32_t src, std::uint32_t dst, std::uint32_t align) {
    const double scale = static_cast<double>(src) / static_cast<double>(dst);
    const double stretch = std::max(scale, 1.0);
    std::vector<Window<std::int32_t>> windows(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
        windows[i] = quantise(lanczos_window(i, src, scale, stretch));
        trim_zero_ends(windows[i]);
    }
    keep_windows_in_order(windows);
    Coeffs c = lay_out(windows, src, align);
    if (align > 1)
        make_pairs(c);
    return c;
}

std::int16_t sat16(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

// ---- plain code -----------------------------------------------------------------------------

void premultiply_plain(const std::uint8_t* src, std::int16_t* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t a = src[i * 4 + 3];
        for (std::size_t ch = 0; ch < 3; ++ch) {
            dst[i * 4 + ch] = static_cast<std::int16_t>((src[i * 4 + ch] * a) >> 1);
        }
        dst[i * 4 + 3] = static_cast<std::int16_t>((a * 255U) >> 1);
    }
}

// One row through the horizontal filter for outputs [x0, x1); `row` holds the premultiplied
// source from column `col0` on.
void hpass_plain(const std::int16_t* row, std::uint32_t col0, const Coeffs& c, std::uint32_t x0,
                 std::uint32_t x1, std::int16_t* out) {
    for (std::uint32_t x = x0; x < x1; ++x) {
        const std::int16_t* p = row + std::size_t{c.start[x] - col0} * 4;
        const std::int16_t* w = c.w.data() + std::size_t{x} * c.taps;
        std::int32_t acc[4] = {0, 0, 0, 0};
        for (std::uint32_t k = 0; k < c.taps; ++k) {
            for (std::size_t ch = 0; ch < 4; ++ch)
                acc[ch] += p[k * 4 + ch] * w[k];
        }
        for (std::size_t ch = 0; ch < 4; ++ch) {
            out[std::size_t{x - x0} * 4 + ch] = sat16((acc[ch] + (1 << kWeightBits)) >> 15);
        }
    }
}

void vpass_plain(const std::int16_t* const* rows, const std::int16_t* w, std::uint32_t taps,
                 std::size_t n, std::int32_t* acc) {
    for (std::size_t i = 0; i < n; ++i)
        acc[i] = 0;
    for (std::uint32_t k = 0; k < taps; ++k) {
        const std::int16_t* r = rows[k];
        const std::int32_t wk = w[k];
        if (wk == 0)
            continue;
        for (std::size_t i = 0; i < n; ++i)
            acc[i] += r[i] * wk;
    }
}

// Alpha sums above full opacity (filter overshoot) count as full opacity for the division too,
// so an overshooting edge keeps its colour instead of being darkened.
constexpr auto kAlphaFull = static_cast<std::int32_t>(255.0F * kAlphaUnit);

void finish_plain(const std::int32_t* acc, std::size_t pixels, std::uint8_t* out) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::int32_t a = std::clamp(acc[i * 4 + 3], 0, kAlphaFull);
        const float inv = 255.0F / static_cast<float>(std::max(a, 1));
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const std::int32_t p = std::clamp(acc[i * 4 + ch], 0, a);
            out[i * 4 + ch] = static_cast<std::uint8_t>(static_cast<float>(p) * inv + 0.5F);
        }
        const float alpha = static_cast<float>(a) / kAlphaUnit + 0.5F;
        out[i * 4 + 3] = static_cast<std::uint8_t>(std::min(alpha, 255.0F));
    }
}

// One instruction set's passes; the driver calls nothing else that depends on it.
struct Kernels {
    void (*premultiply)(const std::uint8_t*, std::int16_t*, std::size_t);
    void (*hpass)(const std::int16_t*, std::uint32_t, const Coeffs&, std::uint32_t, std::uint32_t,
                  std::int16_t*);
    void (*vpass)(const std::int16_t* const*, const std::int16_t*, std::uint32_t, std::size_t,
                  std::int32_t*);
    void (*finish)(const std::int32_t*, std::size_t, std::uint8_t*);
    std::uint32_t h_align;  ///< Horizontal taps are a multiple of this.
    std::uint32_t v_lanes;  ///< Ring rows are padded to a multiple of this many 16-bit values.
};

constexpr Kernels kPlainKernels{premultiply_plain, hpass_plain, vpass_plain, finish_plain, 1, 1};

}  // namespace
}  // namespace mirvo::draw
#endif  // MIRVO_DRAW_RESIZE_SHARED

HWY_BEFORE_NAMESPACE();
namespace mirvo::draw::HWY_NAMESPACE {
namespace {

#if HWY_TARGET == HWY_SSE4

// ---- SSE4.1 ---------------------------------------------------------------------------------

void premultiply_sse41(const std::uint8_t* src, std::int16_t* dst, std::size_t pixels) {
    const __m128i alpha_spread =
        _mm_setr_epi8(6, 7, 6, 7, 6, 7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1);
    const __m128i alpha_slot = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
    std::size_t i = 0;
    for (; i + 2 <= pixels; i += 2) {
        const __m128i px = _mm_cvtepu8_epi16(_mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(src + i * 4)));  // NOLINT: intrinsic load
        const __m128i a = _mm_or_si128(_mm_shuffle_epi8(px, alpha_spread), alpha_slot);
        const __m128i q = _mm_srli_epi16(_mm_mullo_epi16(px, a), 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), q);  // NOLINT
    }
    premultiply_plain(src + i * 4, dst + i * 4, pixels - i);
}

void hpass_sse41(const std::int16_t* row, std::uint32_t col0, const Coeffs& c, std::uint32_t x0,
                 std::uint32_t x1, std::int16_t* out) {
    const __m128i pair_up = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m128i round = _mm_set1_epi32(1 << kWeightBits);
    const std::size_t half = c.taps / 2;
    for (std::uint32_t x = x0; x < x1; ++x) {
        const std::int16_t* p = row + std::size_t{c.start[x] - col0} * 4;
        const std::int32_t* w = c.pairs.data() + std::size_t{x} * half * 4;
        __m128i acc = _mm_setzero_si128();
        for (std::size_t k = 0; k < half; ++k) {
            const __m128i px = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * 8)), pair_up);  // NOLINT
            const __m128i wv =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * 4));  // NOLINT
            acc = _mm_add_epi32(acc, _mm_madd_epi16(px, wv));
        }
        acc = _mm_srai_epi32(_mm_add_epi32(acc, round), 15);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t{x - x0} * 4),  // NOLINT
                         _mm_packs_epi32(acc, acc));
    }
}

// `n` is a multiple of 8.
void vpass_sse41(const std::int16_t* const* rows, const std::int16_t* w, std::uint32_t taps,
                 std::size_t n, std::int32_t* acc) {
    for (std::size_t i = 0; i < n; i += 8) {
        __m128i lo = _mm_setzero_si128();
        __m128i hi = _mm_setzero_si128();
        std::uint32_t k = 0;
        for (; k + 2 <= taps; k += 2) {
            const __m128i a =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));  // NOLINT
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i));  // NOLINT
            const __m128i wp = _mm_set1_epi32(static_cast<std::int32_t>(
                (std::uint32_t{static_cast<std::uint16_t>(w[k + 1])} << 16) |
                static_cast<std::uint16_t>(w[k])));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wp));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wp));
        }
        if (k < taps) {
            const __m128i a =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));  // NOLINT
            const __m128i z = _mm_setzero_si128();
            const __m128i wp = _mm_set1_epi32(static_cast<std::uint16_t>(w[k]));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, z), wp));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, z), wp));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo);      // NOLINT
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 4), hi);  // NOLINT
    }
}

void finish_sse41(const std::int32_t* acc, std::size_t pixels, std::uint8_t* out) {
    const __m128 c255 = _mm_set1_ps(255.0F);
    const __m128 alpha_scale = _mm_setr_ps(0.0F, 0.0F, 0.0F, 1.0F / kAlphaUnit);
    const __m128 colour_mask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i full = _mm_set1_epi32(kAlphaFull);
    std::size_t i = 0;
    for (; i < pixels; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i * 4));  // NOLINT
        const __m128i a =
            _mm_min_epi32(_mm_max_epi32(_mm_shuffle_epi32(v, 0xFF), _mm_setzero_si128()), full);
        const __m128i p = _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), a);
        const __m128 inv = _mm_div_ps(c255, _mm_cvtepi32_ps(_mm_max_epi32(a, one)));
        const __m128 colour = _mm_mul_ps(_mm_cvtepi32_ps(p), inv);
        const __m128 alpha = _mm_mul_ps(_mm_cvtepi32_ps(a), alpha_scale);
        const __m128 f =
            _mm_or_ps(_mm_and_ps(colour_mask, colour), _mm_andnot_ps(colour_mask, alpha));
        const __m128i r = _mm_cvtps_epi32(f);
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(r, r), _mm_setzero_si128());
        const int word = _mm_cvtsi128_si32(b);
        std::memcpy(out + i * 4, &word, 4);
    }
}

#elif HWY_TARGET <= HWY_AVX2  // AVX2 and the AVX-512 targets, which add nothing here

// ---- AVX2 -----------------------------------------------------------------------------------

void premultiply_avx2(const std::uint8_t* src, std::int16_t* dst, std::size_t pixels) {
    const __m256i alpha_spread =
        _mm256_setr_epi8(6, 7, 6, 7, 6, 7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1, 6, 7, 6, 7, 6, 7,
                         -1, -1, 14, 15, 14, 15, 14, 15, -1, -1);
    const __m256i alpha_slot =
        _mm256_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255);
    std::size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m256i px = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4)));  // NOLINT
        const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(px, alpha_spread), alpha_slot);
        const __m256i q = _mm256_srli_epi16(_mm256_mullo_epi16(px, a), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), q);  // NOLINT
    }
    premultiply_plain(src + i * 4, dst + i * 4, pixels - i);
}

void hpass_avx2(const std::int16_t* row, std::uint32_t col0, const Coeffs& c, std::uint32_t x0,
                std::uint32_t x1, std::int16_t* out) {
    const __m256i pair_up = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                             0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m128i round = _mm_set1_epi32(1 << kWeightBits);
    const std::size_t half = c.taps / 2;
    std::uint32_t x = x0;
    for (; x < x1; ++x) {
        const std::int16_t* p = row + std::size_t{c.start[x] - col0} * 4;
        const std::int32_t* w = c.pairs.data() + std::size_t{x} * half * 4;
        __m256i acc = _mm256_setzero_si256();
        std::size_t k = 0;
        for (; k + 2 <= half; k += 2) {
            const __m256i px =
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k * 8)),
                                    pair_up);  // NOLINT
            const __m256i wv =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k * 4));  // NOLINT
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, wv));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        if (k < half) {
            const __m128i px = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * 8)),  // NOLINT
                _mm256_castsi256_si128(pair_up));
            const __m128i wv =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * 4));  // NOLINT
            sum = _mm_add_epi32(sum, _mm_madd_epi16(px, wv));
        }
        sum = _mm_srai_epi32(_mm_add_epi32(sum, round), 15);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t{x - x0} * 4),  // NOLINT
                         _mm_packs_epi32(sum, sum));
    }
}

// `n` is a multiple of 16.
void vpass_avx2(const std::int16_t* const* rows, const std::int16_t* w, std::uint32_t taps,
                std::size_t n, std::int32_t* acc) {
    for (std::size_t i = 0; i < n; i += 16) {
        __m256i lo = _mm256_setzero_si256();
        __m256i hi = _mm256_setzero_si256();
        std::uint32_t k = 0;
        for (; k + 2 <= taps; k += 2) {
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));  // NOLINT
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + i));  // NOLINT
            const __m256i wp = _mm256_set1_epi32(static_cast<std::int32_t>(
                (std::uint32_t{static_cast<std::uint16_t>(w[k + 1])} << 16) |
                static_cast<std::uint16_t>(w[k])));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wp));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wp));
        }
        if (k < taps) {
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));  // NOLINT
            const __m256i z = _mm256_setzero_si256();
            const __m256i wp = _mm256_set1_epi32(static_cast<std::uint16_t>(w[k]));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, z), wp));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, z), wp));
        }
        // lo holds channels 0-3 and 8-11, hi 4-7 and 12-15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i),  // NOLINT
                            _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i + 8),  // NOLINT
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
}

void finish_avx2(const std::int32_t* acc, std::size_t pixels, std::uint8_t* out) {
    const __m256 c255 = _mm256_set1_ps(255.0F);
    const float s = 1.0F / kAlphaUnit;
    const __m256 alpha_scale = _mm256_setr_ps(0, 0, 0, s, 0, 0, 0, s);
    const __m256 colour_mask = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi32(kAlphaFull);
    std::size_t i = 0;
    for (; i + 2 <= pixels; i += 2) {
        const __m256i v =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + i * 4));  // NOLINT
        const __m256i a =
            _mm256_min_epi32(_mm256_max_epi32(_mm256_shuffle_epi32(v, 0xFF), zero), full);
        const __m256i p = _mm256_min_epi32(_mm256_max_epi32(v, zero), a);
        const __m256 inv = _mm256_div_ps(c255, _mm256_cvtepi32_ps(_mm256_max_epi32(a, one)));
        const __m256 colour = _mm256_mul_ps(_mm256_cvtepi32_ps(p), inv);
        const __m256 alpha = _mm256_mul_ps(_mm256_cvtepi32_ps(a), alpha_scale);
        const __m256 f = _mm256_blendv_ps(alpha, colour, colour_mask);
        const __m256i r = _mm256_cvtps_epi32(f);
        const __m128i w16 =
            _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * 4),  // NOLINT
                         _mm_packus_epi16(w16, w16));
    }
    finish_plain(acc + i * 4, pixels - i, out + i * 4);
}

#endif

}  // namespace

Kernels resize_kernels() {
#if HWY_TARGET == HWY_SSE4
    return {premultiply_sse41, hpass_sse41, vpass_sse41, finish_sse41, 2, 8};
#elif HWY_TARGET <= HWY_AVX2
    return {premultiply_avx2, hpass_avx2, vpass_avx2, finish_avx2, 2, 16};
#else
    return kPlainKernels;
#endif
}

}  // namespace mirvo::draw::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace mirvo::draw {
namespace {

HWY_EXPORT(resize_kernels);

Kernels chosen_kernels() {
    return HWY_DYNAMIC_DISPATCH(resize_kernels)();
}

// 32-bit arrays live in byte buffers (which may hold objects of any such type).
struct Scratch {
    decode::PixelBuffer ring_bytes;
    decode::PixelBuffer acc_bytes;
    decode::PixelBuffer line_bytes;
    ~Scratch() {
        decode::give_pixels(std::move(line_bytes));
        decode::give_pixels(std::move(acc_bytes));
        decode::give_pixels(std::move(ring_bytes));
    }
};

struct Plan {
    Coeffs ch;
    Coeffs cv;
    std::size_t strip = 0;   // output columns per strip
    std::size_t stride = 0;  // 16-bit values per ring row
};

// Output rows y0 .. y1 - 1. Each output row is the same sum of the same horizontally filtered
// source rows whichever rows come before it, so the picture may be cut into bands of rows
// that run on their own.
void resample_rows(const Kernels& k, const Plan& p, const std::uint8_t* src, std::uint32_t sw,
                   std::uint8_t* dst, std::uint32_t tw, std::uint32_t y0, std::uint32_t y1) {
    const Coeffs& ch = p.ch;
    const Coeffs& cv = p.cv;
    const std::size_t stride = p.stride;
    Scratch s;
    const std::size_t ring_values = std::size_t{cv.taps} * stride;
    const std::size_t line_values = (std::size_t{sw} + ch.taps) * 4;
    s.ring_bytes = decode::take_pixels(ring_values * sizeof(std::int16_t));
    s.acc_bytes = decode::take_pixels(stride * sizeof(std::int32_t));
    s.line_bytes = decode::take_pixels(line_values * sizeof(std::int16_t));
    auto* ring = reinterpret_cast<std::int16_t*>(s.ring_bytes.data());
    auto* acc = reinterpret_cast<std::int32_t*>(s.acc_bytes.data());
    // The premultiplied source columns one strip needs, plus room for reads past the end.
    auto* line = reinterpret_cast<std::int16_t*>(s.line_bytes.data());
    // Zeroed so that the padding lanes past a strip's last column hold known values.
    std::fill(ring, ring + ring_values, std::int16_t{0});
    std::vector<const std::int16_t*> rows(cv.taps);

    for (std::uint32_t x0 = 0; x0 < tw; x0 += static_cast<std::uint32_t>(p.strip)) {
        const std::uint32_t x1 =
            static_cast<std::uint32_t>(std::min<std::size_t>(tw, x0 + p.strip));
        const std::uint32_t col0 = ch.start[x0];
        const std::uint32_t col1 = std::min(sw, ch.start[x1 - 1] + ch.taps);
        std::fill(line, line + line_values, std::int16_t{0});
        std::uint32_t next = 0;  // next source row to filter into the ring
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint32_t first = cv.start[y];
            const std::uint32_t end = first + cv.taps;
            if (next < first)
                next = first;  // rows nobody needs any more are skipped
            for (; next < end; ++next) {
                k.premultiply(src + (std::size_t{next} * sw + col0) * 4, line, col1 - col0);
                k.hpass(line, col0, ch, x0, x1, ring + (next % cv.taps) * stride);
            }
            for (std::uint32_t t = 0; t < cv.taps; ++t) {
                rows[t] = ring + ((first + t) % cv.taps) * stride;
            }
            k.vpass(rows.data(), cv.w.data() + std::size_t{y} * cv.taps, cv.taps, stride, acc);
            k.finish(acc, x1 - x0, dst + (std::size_t{y} * tw + x0) * 4);
        }
    }
}

// Fewest output rows in one band: below this the rows filtered twice at the band edges cost
// more than the helpers save.
constexpr std::uint32_t kMinBandRows = 16;
constexpr std::size_t kMostBands = 32;

void resample(const Kernels& k, const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh,
              std::uint8_t* dst, std::uint32_t tw, std::uint32_t th) {
    Plan p;
    p.ch = make_coeffs(sw, tw, k.h_align);
    p.cv = make_coeffs(sh, th, 1);

    // Output columns per strip, so that the ring stays within its budget.
    const std::size_t per_column = std::size_t{p.cv.taps} * 4 * sizeof(std::int16_t);
    p.strip = std::min<std::size_t>(std::max<std::size_t>(16, kRingBudgetBytes / per_column), tw);
    const std::size_t lanes = k.v_lanes;
    p.stride = (p.strip * 4 + lanes - 1) / lanes * lanes;

    const std::size_t bands = band_count(
        std::min<std::size_t>(kMostBands, std::max<std::uint32_t>(th / kMinBandRows, 1)));
    if (bands <= 1) {
        resample_rows(k, p, src, sw, dst, tw, 0, th);
        return;
    }
    for_each_band(bands, [&](std::size_t b) {
        const auto y0 = static_cast<std::uint32_t>(std::uint64_t{th} * b / bands);
        const auto y1 = static_cast<std::uint32_t>(std::uint64_t{th} * (b + 1) / bands);
        if (y0 < y1)
            resample_rows(k, p, src, sw, dst, tw, y0, y1);
    });
}

// ---- rows in order ---------------------------------------------------------------------------
//
// A source that arrives row by row from its decoder is filtered horizontally as it comes, each
// row exactly once, into a picture of filtered rows; then each output row is the sum of its
// window of them. Every output pixel meets the same arithmetic as in resample(), so the bytes
// are the same. The decoder's thread only decodes: the bands of rows it hands over are filtered
// by idle helpers meanwhile (or by itself, when none comes).

// Called before each band of decoded rows is filtered; see detail::set_fed_filter_hook.
std::atomic<void (*)(std::uint32_t)> g_fed_filter_hook{nullptr};

constexpr std::uint32_t kFeedRows = 16;  // source rows decoded in one go
constexpr std::size_t kFeedSlots = 8;    // bands of decoded rows in flight at most

std::size_t filtered_stride(const Kernels& k, std::uint32_t tw) {
    const std::size_t lanes = k.v_lanes;
    return (std::size_t{tw} * 4 + lanes - 1) / lanes * lanes;
}

// One resample_fed call. The decoder's thread feeds rows into a ring of slots, each slot's
// rows are filtered as a posted band, and output rows are posted for summing as soon as every
// row of their windows is filtered.
class FedResample {
public:
    FedResample(const Kernels& k, std::uint32_t src_w, const SourceWindow& part, std::uint8_t* dst,
                std::uint32_t tw, std::uint32_t th)
        : k_(k),
          part_(part),
          dst_(dst),
          tw_(tw),
          th_(th),
          ch_(make_coeffs(part.w, tw, k.h_align)),
          cv_(make_coeffs(part.h, th, 1)),
          stride_(filtered_stride(k, tw)),
          col0_(ch_.start[0]),
          col1_(std::min(part.w, ch_.start[tw - 1] + ch_.taps)),
          src_row_bytes_(std::size_t{src_w} * 4) {
        b_.filtered = decode::take_pixels(std::size_t{part.h} * stride_ * sizeof(std::int16_t));
        filtered_ = reinterpret_cast<std::int16_t*>(b_.filtered.data());
        const std::size_t slots = std::clamp<std::size_t>(band_count(kFeedSlots), 2, kFeedSlots);
        for (std::size_t i = 0; i < slots; ++i)
            b_.slots.push_back(decode::take_pixels(kFeedRows * src_row_bytes_));
        filtering_.resize(slots);
        filtered_to_.assign(slots, 0);
    }

    Result<void> run(const RowFeed& feed, std::uint32_t src_h) {
        std::size_t slot = 0;
        for (std::uint32_t y = 0; y < src_h; y += kFeedRows, slot = (slot + 1) % b_.slots.size()) {
            const std::uint32_t n = std::min(kFeedRows, src_h - y);
            take_back(slot);
            MI_TRY(feed(b_.slots[slot].data(), n));
            post_filtering(slot, y, n);
        }
        wait_for_filtering();
        sum_the_rest();
        return ok();
    }

private:
    // Waits until the slot's last rows are filtered, so it can be filled again. Slots are
    // waited for in the order they were filled, so every row before this slot's is filtered
    // too, and the output rows whose windows that completes are posted for summing.
    void take_back(std::size_t slot) {
        filtering_[slot].wait();
        if (filtered_to_[slot] > ready_) {
            ready_ = filtered_to_[slot];
            post_ready_sums();
        }
    }

    // Hands the window's rows among the slot's source rows [y, y + n) to a helper; rows
    // outside the window are decoded and dropped.
    void post_filtering(std::size_t slot, std::uint32_t y, std::uint32_t n) {
        const std::uint32_t from = std::max(y, part_.y);
        const std::uint32_t to = std::min(y + n, part_.y + part_.h);
        if (from >= to)
            return;
        filtered_to_[slot] = to - part_.y;
        const std::uint8_t* rows = b_.slots[slot].data();
        filtering_[slot] = PostedBands(1, [this, rows, y, r0 = from - part_.y, r1 = to - part_.y](
                                              std::size_t) { filter_rows(rows, y, r0, r1); });
    }

    void wait_for_filtering() {
        for (PostedBands& band : filtering_)
            band.wait();
        ready_ = part_.h;
    }

    // Output rows whose windows are complete are summed while their rows are still in the
    // cache.
    void post_ready_sums() {
        std::uint32_t end = next_out_;
        while (end < th_ && cv_.start[end] + cv_.taps <= ready_)
            ++end;
        if (end > next_out_) {
            summing_.emplace_back(1,
                                  [this, y0 = next_out_, end](std::size_t) { sum_rows(y0, end); });
            next_out_ = end;
        }
    }

    // The output rows not yet posted, in bands for the helpers, once every row is filtered.
    void sum_the_rest() {
        const std::uint32_t base = next_out_;
        const std::uint32_t rest = th_ - base;
        const std::size_t bands = band_count(
            std::min<std::size_t>(kMostBands, std::max<std::uint32_t>(rest / kMinBandRows, 1)));
        for_each_band(bands, [&](std::size_t band) {
            sum_rows(static_cast<std::uint32_t>(base + std::uint64_t{rest} * band / bands),
                     static_cast<std::uint32_t>(base + std::uint64_t{rest} * (band + 1) / bands));
        });
        for (PostedBands& band : summing_)
            band.wait();
    }

    // Rows [r0, r1) of the window, decoded into `rows` from source row `first` on.
    void filter_rows(const std::uint8_t* rows, std::uint32_t first, std::uint32_t r0,
                     std::uint32_t r1) {
        if (auto* hook = g_fed_filter_hook.load(std::memory_order_relaxed))
            hook(r0);
        std::vector<std::int16_t> line((std::size_t{part_.w} + ch_.taps) * 4, 0);
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint8_t* row =
                rows + (r + part_.y - first) * src_row_bytes_ + (std::size_t{part_.x} + col0_) * 4;
            k_.premultiply(row, line.data(), col1_ - col0_);
            std::int16_t* out = filtered_ + std::size_t{r} * stride_;
            k_.hpass(line.data(), col0_, ch_, 0, tw_, out);
            std::fill(out + std::size_t{tw_} * 4, out + stride_, std::int16_t{0});
        }
    }

    // Output rows [y0, y1), from filtered rows that are complete.
    void sum_rows(std::uint32_t y0, std::uint32_t y1) {
        decode::PixelBuffer acc_bytes = decode::take_pixels(stride_ * sizeof(std::int32_t));
        auto* acc = reinterpret_cast<std::int32_t*>(acc_bytes.data());
        std::vector<const std::int16_t*> window(cv_.taps);
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t t = 0; t < cv_.taps; ++t)
                window[t] = filtered_ + (std::size_t{cv_.start[y]} + t) * stride_;
            k_.vpass(window.data(), cv_.w.data() + std::size_t{y} * cv_.taps, cv_.taps, stride_,
                     acc);
            k_.finish(acc, tw_, dst_ + std::size_t{y} * tw_ * 4);
        }
        decode::give_pixels(std::move(acc_bytes));
    }

    const Kernels k_;
    const SourceWindow part_;
    std::uint8_t* const dst_;
    const std::uint32_t tw_;
    const std::uint32_t th_;
    const Coeffs ch_;
    const Coeffs cv_;
    const std::size_t stride_;  // 16-bit values per filtered row
    const std::uint32_t col0_;  // the window's columns the horizontal filter reads
    const std::uint32_t col1_;
    const std::size_t src_row_bytes_;

    struct Buffers {
        decode::PixelBuffer filtered;
        std::vector<decode::PixelBuffer> slots;  // decoded source rows, kFeedRows each
        ~Buffers() {
            for (decode::PixelBuffer& b : slots)
                decode::give_pixels(std::move(b));
            decode::give_pixels(std::move(filtered));
        }
    } b_;
    std::int16_t* filtered_ = nullptr;  // the window's rows, filtered horizontally

    // Declared after the buffers, so every posted band has ended before they go.
    std::vector<PostedBands> filtering_;      // each slot's band
    std::vector<std::uint32_t> filtered_to_;  // end of each slot's rows in the window
    std::vector<PostedBands> summing_;
    std::uint32_t ready_ = 0;     // filtered rows [0, ready_) are complete
    std::uint32_t next_out_ = 0;  // output rows [0, next_out_) are summed or posted
};

Result<void> resample_fed(const Kernels& k, const RowFeed& feed, std::uint32_t src_w,
                          std::uint32_t src_h, const SourceWindow& part, std::uint8_t* dst,
                          std::uint32_t tw, std::uint32_t th) {
    FedResample fed(k, src_w, part, dst, tw, th);
    return fed.run(feed, src_h);
}

// Writes every byte of `dst` (tw * th * 4 bytes).
Result<void> resize_into_with(const Kernels& k, std::span<const std::uint8_t> src, std::uint32_t w,
                              std::uint32_t h, std::span<std::uint8_t> dst, std::uint32_t tw,
                              std::uint32_t th) {
    const std::uint64_t need = std::uint64_t{w} * h * 4;
    if (src.size() < need || dst.size() != std::uint64_t{tw} * th * 4)
        return fail(kImgErrBroken);
    if (w == 0 || h == 0 || tw == 0 || th == 0) {
        std::fill(dst.begin(), dst.end(), std::uint8_t{0});
        return ok();
    }
    if (w == tw && h == th) {
        std::memcpy(dst.data(), src.data(), dst.size());
        return ok();
    }
    resample(k, src.data(), w, h, dst.data(), tw, th);
    return ok();
}

Result<std::vector<std::uint8_t>> resize_with(const Kernels& k, std::span<const std::uint8_t> src,
                                              std::uint32_t w, std::uint32_t h, std::uint32_t tw,
                                              std::uint32_t th) {
    const std::uint64_t need = std::uint64_t{w} * h * 4;
    if (src.size() < need)
        return fail(kImgErrBroken);
    std::vector<std::uint8_t> out(std::uint64_t{tw} * th * 4, 0);
    MI_TRY(resize_into_with(k, src, w, h, out, tw, th));
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> resize_rgba(std::span<const std::uint8_t> src, std::uint32_t w,
                                              std::uint32_t h, std::uint32_t tw, std::uint32_t th) {
    return resize_with(chosen_kernels(), src, w, h, tw, th);
}

Result<void> resize_rgba_into(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                              std::span<std::uint8_t> dst, std::uint32_t tw, std::uint32_t th) {
    return resize_into_with(chosen_kernels(), src, w, h, dst, tw, th);
}

std::uint64_t fed_resize_bytes(std::uint32_t h, std::uint32_t tw) {
    return std::uint64_t{h} * filtered_stride(chosen_kernels(), tw) * sizeof(std::int16_t);
}

Result<void> resize_rgba_fed(const RowFeed& feed, std::uint32_t src_w, std::uint32_t src_h,
                             const SourceWindow& part, std::span<std::uint8_t> dst,
                             std::uint32_t tw, std::uint32_t th) {
    if (part.w == 0 || part.h == 0 || tw == 0 || th == 0 || part.x > src_w ||
        part.w > src_w - part.x || part.y > src_h || part.h > src_h - part.y ||
        dst.size() != std::uint64_t{tw} * th * 4) {
        return fail(kImgErrBroken);
    }
    return resample_fed(chosen_kernels(), feed, src_w, src_h, part, dst.data(), tw, th);
}

namespace detail {

void set_fed_filter_hook(void (*hook)(std::uint32_t first_row)) {
    g_fed_filter_hook.store(hook, std::memory_order_relaxed);
}

}  // namespace detail

}  // namespace mirvo::draw
#endif  // HWY_ONCE
