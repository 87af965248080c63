#include "app/draw/icc.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <immintrin.h>
#include <lcms2.h>

#include "base/bands.h"
#include "base/bytes.h"
#include "base/c_handle.h"
#include "base/msg_keys.h"

// Highway compiles the fast path's vector code below once per instruction set; a conversion
// takes the code of the best one this processor runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "app/draw/icc.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef MIRVO_DRAW_ICC_SHARED
#define MIRVO_DRAW_ICC_SHARED
namespace mirvo::draw {
namespace {

using CmsProfile = CHandle<void, cmsCloseProfile>;
using CmsTransform = CHandle<void, cmsDeleteTransform>;

// Pixels per transform run; bounds the scratch memory whatever the picture size.
constexpr std::size_t kChunkBytes = 262144;
constexpr std::size_t kChunkPixels = kChunkBytes / 4;

CmsProfile open_profile(std::span<const std::uint8_t> profile) {
    if (profile.empty())
        return nullptr;
    return CmsProfile(
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
}

// Runs an RGBA8 -> RGBA8 transform over the buffer chunk by chunk through one scratch buffer;
// only bytes 0-2 of each pixel are written back, alpha stays. False, with the buffer untouched,
// when no transform can be built between the two profiles.
bool transform_rgba_chunked(cmsHPROFILE src, cmsHPROFILE dst, std::span<std::uint8_t> rgba) {
    CmsTransform t(cmsCreateTransform(src, TYPE_RGBA_8, dst, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0));
    if (!t)
        return false;
    const std::size_t pixels = rgba.size() / 4;
    std::vector<std::uint8_t> scratch(std::min(pixels, kChunkPixels) * 4);
    for (std::size_t at = 0; at < pixels; at += kChunkPixels) {
        const std::size_t n = std::min(kChunkPixels, pixels - at);
        std::uint8_t* chunk = rgba.data() + at * 4;
        cmsDoTransform(t.get(), chunk, scratch.data(), static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(chunk + i * 4, scratch.data() + i * 4, 3);
    }
    return true;
}

// The same for a gray profile: each pixel's R byte goes through the transform into R, G and B.
bool gray_to_srgb_chunked(cmsHPROFILE gray, cmsHPROFILE srgb, std::span<std::uint8_t> rgba) {
    CmsTransform t(cmsCreateTransform(gray, TYPE_GRAY_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    if (!t)
        return false;
    const std::size_t pixels = rgba.size() / 4;
    const std::size_t cap = std::min(pixels, kChunkPixels);
    std::vector<std::uint8_t> g(cap);
    std::vector<std::uint8_t> rgb(cap * 3);
    for (std::size_t at = 0; at < pixels; at += kChunkPixels) {
        const std::size_t n = std::min(kChunkPixels, pixels - at);
        std::uint8_t* chunk = rgba.data() + at * 4;
        for (std::size_t i = 0; i < n; ++i)
            g[i] = chunk[i * 4];
        cmsDoTransform(t.get(), g.data(), rgb.data(), static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(chunk + i * 4, rgb.data() + i * 3, 3);
    }
    return true;
}

// ---- matrix-shaper fast path ------------------------------------------------------------------
//
// An RGB profile made of three tone curves and a colorant matrix goes to sRGB as: 8-bit value ->
// linear light (one table per channel), one 3x3 matrix (source colorants, then sRGB's inverse),
// linear light -> 8-bit sRGB (one fine table). lcms2 builds the same chain for such profiles;
// doing it ourselves avoids its per-pixel overhead. Before use, the chain is checked against
// lcms2 on a grid of colours and dropped if any channel differs by more than 1.

constexpr int kOutSteps = 16384;                   // linear light steps of the output table
constexpr std::size_t kFastPathMinPixels = 65536;  // below this lcms2 alone is quick enough

struct MatrixShaper {
    float in[3][256];
    alignas(64) std::uint16_t in16[3][256];  // the same in 0..65535, for the 16-lane code
    float m[9];
    // What input channel c at value v adds to the linear (R, G, B) output, with a zero fourth
    // place: the matrix folded into the input tables, for the AVX2 code.
    alignas(16) float contrib[3][256][4];
    std::uint8_t out[kOutSteps + 1];  // linear light -> sRGB; filled for the plain code only
};

using CmsCurve = CHandle<cmsToneCurve, cmsFreeToneCurve>;

bool read_colorants(cmsHPROFILE h, double m[9]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, tags[c]));
        if (xyz == nullptr)
            return false;
        m[0 + c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return true;
}

bool invert3(const double a[9], double out[9]) {
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (!(std::fabs(det) > 1e-12))
        return false;
    const double k = 1.0 / det;
    out[0] = (a[4] * a[8] - a[5] * a[7]) * k;
    out[1] = (a[2] * a[7] - a[1] * a[8]) * k;
    out[2] = (a[1] * a[5] - a[2] * a[4]) * k;
    out[3] = (a[5] * a[6] - a[3] * a[8]) * k;
    out[4] = (a[0] * a[8] - a[2] * a[6]) * k;
    out[5] = (a[2] * a[3] - a[0] * a[5]) * k;
    out[6] = (a[3] * a[7] - a[4] * a[6]) * k;
    out[7] = (a[1] * a[6] - a[0] * a[7]) * k;
    out[8] = (a[0] * a[4] - a[1] * a[3]) * k;
    return true;
}

bool plain_matrix_shaper(cmsHPROFILE h) {
    if (cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h))
        return false;
    const cmsProfileClassSignature cls = cmsGetDeviceClass(h);
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) {
        return false;
    }
    // lcms2 prefers lookup tables over the matrix when a profile has both.
    for (cmsTagSignature t : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag,
                              cmsSigDToB1Tag, cmsSigDToB2Tag}) {
        if (cmsIsTag(h, t))
            return false;
    }
    return true;
}

inline std::uint8_t out_lookup(const MatrixShaper& f, float v) {
    v = std::clamp(v, 0.0F, 1.0F);
    return f.out[static_cast<int>(v * kOutSteps + 0.5F)];
}

void run_fast_plain(const MatrixShaper& f, std::uint8_t* px, std::size_t pixels) {
    const float* m = f.m;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = px + i * 4;
        const float r = f.in[0][p[0]];
        const float g = f.in[1][p[1]];
        const float b = f.in[2][p[2]];
        p[0] = out_lookup(f, m[0] * r + m[1] * g + m[2] * b);
        p[1] = out_lookup(f, m[3] * r + m[4] * g + m[5] * b);
        p[2] = out_lookup(f, m[6] * r + m[7] * g + m[8] * b);
    }
}

// The sRGB encoding 1.055 * L^(1 / 2.4) - 0.055 above L = 0.0031308, as two polynomials in
// s = sqrt(L), split at s = 0.3; their largest error is 0.017 of an 8-bit step.
constexpr float kEncLow[5] = {-0.0438128491F, 1.62070371F, -2.29704957F, 5.04605865F, -4.95042597F};
constexpr float kEncHigh[5] = {-0.0186470949F, 1.28554812F, -0.465094942F, 0.270114598F,
                               -0.0719378983F};
constexpr float kEncSplit = 0.3F;

// One instruction set's code of the fast path.
struct FastCode {
    void (*run)(const MatrixShaper& f, std::uint8_t* px, std::size_t pixels);
    /// The plain code encodes through the output table; the vector code computes the encoding.
    bool encodes_by_table;
};

}  // namespace
}  // namespace mirvo::draw
#endif  // MIRVO_DRAW_ICC_SHARED

HWY_BEFORE_NAMESPACE();
namespace mirvo::draw::HWY_NAMESPACE {
namespace {

#if HWY_TARGET <= HWY_AVX2

// Two pixels' linear (R, G, B, 0) from the folded tables: three 16-byte loads a pixel and no
// matrix arithmetic.
inline __m256 linear_pair(const MatrixShaper& f, const std::uint8_t* p) {
    const __m128 a =
        _mm_add_ps(_mm_add_ps(_mm_load_ps(f.contrib[0][p[0]]), _mm_load_ps(f.contrib[1][p[1]])),
                   _mm_load_ps(f.contrib[2][p[2]]));
    const __m128 b =
        _mm_add_ps(_mm_add_ps(_mm_load_ps(f.contrib[0][p[4]]), _mm_load_ps(f.contrib[1][p[5]])),
                   _mm_load_ps(f.contrib[2][p[6]]));
    return _mm256_set_m128(b, a);
}

// Eight pixels a step, two to a register: the folded tables give each pixel's linear colour as
// one 4-lane group, the sRGB encoding runs on all of them at once without tables, and the bytes
// are packed back with the source alpha. (Planes of eight pixels a channel cost three scalar
// loads and stores a pixel, which made that layout slower.)

void run_fast_avx2(const MatrixShaper& f, std::uint8_t* px, std::size_t pixels) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0F);
    const __m256 knee = _mm256_set1_ps(0.0031308F);
    const __m256 slope = _mm256_set1_ps(12.92F * 255.0F);
    const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int>(0xFF000000U));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256 lo[5];
    __m256 hi[5];
    for (int k = 0; k < 5; ++k) {
        lo[k] = _mm256_set1_ps(kEncLow[k] * 255.0F);  // straight to 8-bit steps
        hi[k] = _mm256_set1_ps(kEncHigh[k] * 255.0F);
    }
    const __m256 split = _mm256_set1_ps(kEncSplit);
    alignas(32) std::uint8_t tail[32] = {};
    for (std::size_t i = 0; i < pixels; i += 8) {
        // The last, partial step runs on a copy.
        const std::size_t n = std::min<std::size_t>(8, pixels - i);
        std::uint8_t* p = px + i * 4;
        if (n < 8) {
            std::memcpy(tail, p, n * 4);
            p = tail;
        }
        __m256i e[4];
        for (int h = 0; h < 4; ++h) {
            __m256 o = linear_pair(f, p + h * 8);
            o = _mm256_min_ps(_mm256_max_ps(o, zero), one);
            const __m256 t = _mm256_sqrt_ps(o);
            const __m256 low = _mm256_cmp_ps(t, split, _CMP_LT_OQ);
            __m256 y = _mm256_fmadd_ps(_mm256_blendv_ps(hi[4], lo[4], low), t,
                                       _mm256_blendv_ps(hi[3], lo[3], low));
            y = _mm256_fmadd_ps(y, t, _mm256_blendv_ps(hi[2], lo[2], low));
            y = _mm256_fmadd_ps(y, t, _mm256_blendv_ps(hi[1], lo[1], low));
            y = _mm256_fmadd_ps(y, t, _mm256_blendv_ps(hi[0], lo[0], low));
            y = _mm256_blendv_ps(_mm256_mul_ps(o, slope), y, _mm256_cmp_ps(o, knee, _CMP_GT_OQ));
            // y <= 255.02 since o <= 1, so it rounds to at most 255; the zero lane stays 0.
            e[h] = _mm256_cvtps_epi32(y);
        }
        // Lanes: e[h] holds pixels 2h (low half) and 2h + 1 (high half).
        const __m256i w01 = _mm256_packs_epi32(e[0], e[1]);   // px 0, 2 | 1, 3
        const __m256i w23 = _mm256_packs_epi32(e[2], e[3]);   // px 4, 6 | 5, 7
        const __m256i bytes = _mm256_packus_epi16(w01, w23);  // px 0, 2, 4, 6 | 1, 3, 5, 7
        const __m256i res = _mm256_permutevar8x32_epi32(bytes, order);
        auto* q = reinterpret_cast<__m256i*>(p);  // NOLINT: intrinsic access
        const __m256i orig = _mm256_loadu_si256(q);
        _mm256_storeu_si256(q, _mm256_blendv_epi8(res, orig, alpha_mask));
        if (n < 8)
            std::memcpy(px + i * 4, tail, n * 4);
    }
}

#endif

#if HWY_TARGET <= HWY_AVX3_DL

// g++ 12 warns about the deliberately undefined registers inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// 32 pixels at a time with 16-lane registers: the channel bytes are picked out with byte
// permutes and looked up in 16-bit tables held in registers (four 64-entry permutes a
// channel), so no table is read from memory per pixel.
void run_fast_avx512(const MatrixShaper& f, std::uint8_t* px, std::size_t pixels) {
    constexpr std::size_t kBlock = 32;
    __m512i table[3][8];
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 8; ++k)
            table[c][k] = _mm512_load_si512(f.in16[c] + k * 32);
    }
    __m512i pick[3];
    {
        alignas(64) std::uint8_t idx[3][64] = {};
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 32; ++k)
                idx[c][k] = static_cast<std::uint8_t>(k * 4 + c);
            pick[c] = _mm512_load_si512(idx[c]);
        }
    }
    const __m512 zero = _mm512_setzero_ps();
    const __m512 one = _mm512_set1_ps(1.0F);
    const __m512 knee = _mm512_set1_ps(0.0031308F);
    const __m512 slope = _mm512_set1_ps(12.92F * 255.0F);
    const __m512 split = _mm512_set1_ps(kEncSplit);
    const __m512i alpha_mask = _mm512_set1_epi32(static_cast<int>(0xFF000000U));
    const __m512i bit6 = _mm512_set1_epi16(0x40);
    const __m512i bit7 = _mm512_set1_epi16(0x80);
    __m512 lo[5];
    __m512 hi[5];
    for (int k = 0; k < 5; ++k) {
        lo[k] = _mm512_set1_ps(kEncLow[k] * 255.0F);
        hi[k] = _mm512_set1_ps(kEncHigh[k] * 255.0F);
    }
    __m512 m[9];
    for (int k = 0; k < 9; ++k)
        m[k] = _mm512_set1_ps(f.m[k] / 65535.0F);

    alignas(64) std::uint8_t tail[kBlock * 4] = {};
    for (std::size_t i = 0; i < pixels; i += kBlock) {
        const std::size_t n = std::min(kBlock, pixels - i);
        std::uint8_t* p = px + i * 4;
        if (n < kBlock) {
            std::memcpy(tail, p, n * 4);
            p = tail;
        }
        const __m512i a = _mm512_loadu_si512(p);
        const __m512i b = _mm512_loadu_si512(p + 64);
        __m512 lin[3][2];
        for (int c = 0; c < 3; ++c) {
            const __m512i v = _mm512_cvtepu8_epi16(
                _mm512_castsi512_si256(_mm512_permutex2var_epi8(a, pick[c], b)));
            const __m512i t0 = _mm512_permutex2var_epi16(table[c][0], v, table[c][1]);
            const __m512i t1 = _mm512_permutex2var_epi16(table[c][2], v, table[c][3]);
            const __m512i t2 = _mm512_permutex2var_epi16(table[c][4], v, table[c][5]);
            const __m512i t3 = _mm512_permutex2var_epi16(table[c][6], v, table[c][7]);
            const __mmask32 m6 = _mm512_test_epi16_mask(v, bit6);
            const __mmask32 m7 = _mm512_test_epi16_mask(v, bit7);
            const __m512i w = _mm512_mask_blend_epi16(m7, _mm512_mask_blend_epi16(m6, t0, t1),
                                                      _mm512_mask_blend_epi16(m6, t2, t3));
            lin[c][0] = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(w)));
            lin[c][1] = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(w, 1)));
        }
        for (int h = 0; h < 2; ++h) {
            __m512i res = _mm512_and_si512(h == 0 ? a : b, alpha_mask);
            for (int c = 0; c < 3; ++c) {
                __m512 o = _mm512_fmadd_ps(
                    m[c * 3 + 2], lin[2][h],
                    _mm512_fmadd_ps(m[c * 3 + 1], lin[1][h], _mm512_mul_ps(m[c * 3], lin[0][h])));
                o = _mm512_min_ps(_mm512_max_ps(o, zero), one);
                const __m512 t = _mm512_sqrt_ps(o);
                const __mmask16 low = _mm512_cmp_ps_mask(t, split, _CMP_LT_OQ);
                __m512 y = _mm512_fmadd_ps(_mm512_mask_blend_ps(low, hi[4], lo[4]), t,
                                           _mm512_mask_blend_ps(low, hi[3], lo[3]));
                y = _mm512_fmadd_ps(y, t, _mm512_mask_blend_ps(low, hi[2], lo[2]));
                y = _mm512_fmadd_ps(y, t, _mm512_mask_blend_ps(low, hi[1], lo[1]));
                y = _mm512_fmadd_ps(y, t, _mm512_mask_blend_ps(low, hi[0], lo[0]));
                const __mmask16 lit = _mm512_cmp_ps_mask(o, knee, _CMP_GT_OQ);
                y = _mm512_mask_blend_ps(lit, _mm512_mul_ps(o, slope), y);
                res = _mm512_or_si512(
                    res, _mm512_slli_epi32(_mm512_cvtps_epi32(y), static_cast<unsigned>(8 * c)));
            }
            _mm512_storeu_si512(p + h * 64, res);
        }
        if (n < kBlock)
            std::memcpy(px + i * 4, tail, n * 4);
    }
}

#pragma GCC diagnostic pop

#endif

}  // namespace

// AVX-512 without the byte permutes (Skylake) runs the AVX2 code.
FastCode colour_code() {
#if HWY_TARGET <= HWY_AVX3_DL
    return {run_fast_avx512, false};
#elif HWY_TARGET <= HWY_AVX2
    return {run_fast_avx2, false};
#else
    return {run_fast_plain, true};
#endif
}

}  // namespace mirvo::draw::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace mirvo::draw {
namespace {

HWY_EXPORT(colour_code);

// Builds and checks the chain for the code that will run it.
std::unique_ptr<MatrixShaper> build_fast(cmsHPROFILE src, cmsHPROFILE srgb, const FastCode& code) {
    if (!plain_matrix_shaper(src))
        return nullptr;
    auto f = std::make_unique<MatrixShaper>();
    const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(src, trc[c]));
        if (curve == nullptr)
            return nullptr;
        for (int v = 0; v < 256; ++v) {
            f->in[c][v] = cmsEvalToneCurveFloat(curve, static_cast<float>(v) / 255.0F);
        }
    }
    double ms[9];
    double md[9];
    double mdi[9];
    if (!read_colorants(src, ms) || !read_colorants(srgb, md) || !invert3(md, mdi))
        return nullptr;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k)
                v += mdi[r * 3 + k] * ms[k * 3 + c];
            f->m[r * 3 + c] = static_cast<float>(v);
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            for (int o = 0; o < 3; ++o)
                f->contrib[c][v][o] = f->m[o * 3 + c] * f->in[c][v];
            f->contrib[c][v][3] = 0.0F;
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            f->in16[c][v] = static_cast<std::uint16_t>(
                std::lround(std::clamp(f->in[c][v], 0.0F, 1.0F) * 65535.0F));
        }
    }
    if (code.encodes_by_table) {
        const auto* srgb_trc = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
        if (srgb_trc == nullptr)
            return nullptr;
        CmsCurve back(cmsReverseToneCurve(srgb_trc));
        if (!back)
            return nullptr;
        for (int i = 0; i <= kOutSteps; ++i) {
            const float v = cmsEvalToneCurveFloat(back.get(), static_cast<float>(i) / kOutSteps);
            f->out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0F), 0L, 255L));
        }
    }

    // Check against lcms2's unoptimised (most precise) transform on a grid that includes every
    // channel's ends.
    CmsTransform t(cmsCreateTransform(src, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                      cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    if (!t)
        return nullptr;
    constexpr int kSteps = 9;
    std::vector<std::uint8_t> probe;
    probe.reserve(kSteps * kSteps * kSteps * 4);
    for (int r = 0; r < kSteps; ++r) {
        for (int g = 0; g < kSteps; ++g) {
            for (int b = 0; b < kSteps; ++b) {
                probe.push_back(static_cast<std::uint8_t>(r * 255 / (kSteps - 1)));
                probe.push_back(static_cast<std::uint8_t>(g * 255 / (kSteps - 1)));
                probe.push_back(static_cast<std::uint8_t>(b * 255 / (kSteps - 1)));
                probe.push_back(255);
            }
        }
    }
    std::vector<std::uint8_t> ref(probe.size());
    cmsDoTransform(t.get(), probe.data(), ref.data(),
                   static_cast<cmsUInt32Number>(probe.size() / 4));
    code.run(*f, probe.data(), probe.size() / 4);
    for (std::size_t i = 0; i < probe.size(); ++i) {
        if (i % 4 == 3)
            continue;
        if (std::abs(int{probe[i]} - int{ref[i]}) > 1)
            return nullptr;
    }
    return f;
}

}  // namespace

bool is_srgb_profile(std::span<const std::uint8_t> profile) {
    const std::size_t len = profile.size();
    const std::uint32_t count =
        len < 132 ? 0 : std::min<std::uint32_t>(load_be32(profile, 128), 200);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 132 + std::size_t{i} * 12;
        if (entry + 12 > len)
            break;
        if (load_be32(profile, entry) != 0x64657363U)
            continue;  // 'desc'
        const std::size_t offset = load_be32(profile, entry + 4);
        const std::size_t size = load_be32(profile, entry + 8);
        if (offset > len)
            return false;
        const std::size_t end = std::min(offset + std::min<std::size_t>(size, 512), len);
        std::string text;
        for (std::size_t k = offset; k < end; ++k) {
            if (profile[k] != 0)
                text.push_back(static_cast<char>(profile[k]));
        }
        return text.find("sRGB") != std::string::npos;
    }
    return false;
}

// The fast path over bands of pixels on the calling thread's idle helpers. Every band but the last
// is a whole number of vector blocks of each code, so each pixel meets the same arithmetic as
// in one run.
void run_fast_in_bands(const MatrixShaper& f, std::uint8_t* px, std::size_t pixels,
                       const FastCode& code) {
    constexpr std::size_t kBandAlign = 64;  // pixels
    const std::size_t bands = band_count(std::max<std::size_t>(pixels / kFastPathMinPixels, 1));
    if (bands <= 1) {
        code.run(f, px, pixels);
        return;
    }
    const std::size_t blocks = (pixels + kBandAlign - 1) / kBandAlign;
    for_each_band(bands, [&](std::size_t b) {
        const std::size_t from = blocks * b / bands * kBandAlign;
        const std::size_t to = std::min(pixels, blocks * (b + 1) / bands * kBandAlign);
        if (to > from)
            code.run(f, px + from * 4, to - from);
    });
}

Result<void> to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba) {
    if (is_srgb_profile(profile))
        return ok();
    CmsProfile src = open_profile(profile);
    if (!src)
        return ok();
    const cmsColorSpaceSignature space = cmsGetColorSpace(src.get());
    if (space != cmsSigRgbData && space != cmsSigGrayData)
        return ok();
    CmsProfile srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        return fail(kImgErrMemory);
    if (space == cmsSigGrayData) {
        if (!gray_to_srgb_chunked(src.get(), srgb.get(), rgba))
            return fail(kImgErrBroken);
        return ok();
    }
    if (rgba.size() / 4 >= kFastPathMinPixels) {
        const FastCode code = HWY_DYNAMIC_DISPATCH(colour_code)();
        if (auto fast = build_fast(src.get(), srgb.get(), code)) {
            run_fast_in_bands(*fast, rgba.data(), rgba.size() / 4, code);
            return ok();
        }
    }
    if (!transform_rgba_chunked(src.get(), srgb.get(), rgba))
        return fail(kImgErrBroken);
    return ok();
}

Result<void> from_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba) {
    if (is_srgb_profile(profile))
        return ok();
    CmsProfile dst = open_profile(profile);
    if (!dst)
        return fail(kImgErrBroken);
    CmsProfile srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        return fail(kImgErrMemory);
    if (!transform_rgba_chunked(srgb.get(), dst.get(), rgba))
        return fail(kImgErrBroken);
    return ok();
}

namespace detail {

bool to_srgb_fast(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba) {
    if (is_srgb_profile(profile))
        return false;
    CmsProfile src = open_profile(profile);
    if (!src)
        return false;
    CmsProfile srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        return false;
    const FastCode code = HWY_DYNAMIC_DISPATCH(colour_code)();
    auto fast = build_fast(src.get(), srgb.get(), code);
    if (!fast)
        return false;
    code.run(*fast, rgba.data(), rgba.size() / 4);
    return true;
}

}  // namespace detail

}  // namespace mirvo::draw
#endif  // HWY_ONCE
