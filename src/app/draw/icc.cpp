#include "app/draw/icc.h"

#include <lcms2.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/c_handle.h"

namespace mirvo::draw {
namespace {

using CmsProfile = CHandle<void, cmsCloseProfile>;
using CmsTransform = CHandle<void, cmsDeleteTransform>;

// Pixels per transform run; bounds the scratch memory whatever the picture size.
constexpr std::size_t kChunkBytes = 262144;
constexpr std::size_t kChunkPixels = kChunkBytes / 4;

std::uint32_t be32(std::span<const std::uint8_t> p, std::size_t at) {
    return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
           (std::uint32_t{p[at + 2]} << 8) | std::uint32_t{p[at + 3]};
}

CmsProfile open_profile(std::span<const std::uint8_t> profile) {
    if (profile.empty()) return nullptr;
    return CmsProfile(
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
}

// Runs an RGBA8 -> RGBA8 transform over the buffer chunk by chunk through one scratch buffer;
// only bytes 0-2 of each pixel are written back, alpha stays.
void transform_rgba_chunked(cmsHPROFILE src, cmsHPROFILE dst, std::span<std::uint8_t> rgba) {
    CmsTransform t(cmsCreateTransform(src, TYPE_RGBA_8, dst, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0));
    if (!t) return;
    const std::size_t pixels = rgba.size() / 4;
    std::vector<std::uint8_t> scratch(std::min(pixels, kChunkPixels) * 4);
    for (std::size_t at = 0; at < pixels; at += kChunkPixels) {
        const std::size_t n = std::min(kChunkPixels, pixels - at);
        std::uint8_t* chunk = rgba.data() + at * 4;
        cmsDoTransform(t.get(), chunk, scratch.data(), static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n; ++i) std::memcpy(chunk + i * 4, scratch.data() + i * 4, 3);
    }
}

void gray_to_srgb_chunked(cmsHPROFILE gray, std::span<std::uint8_t> rgba) {
    CmsProfile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return;
    CmsTransform t(
        cmsCreateTransform(gray, TYPE_GRAY_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    if (!t) return;
    const std::size_t pixels = rgba.size() / 4;
    const std::size_t cap = std::min(pixels, kChunkPixels);
    std::vector<std::uint8_t> g(cap);
    std::vector<std::uint8_t> rgb(cap * 3);
    for (std::size_t at = 0; at < pixels; at += kChunkPixels) {
        const std::size_t n = std::min(kChunkPixels, pixels - at);
        std::uint8_t* chunk = rgba.data() + at * 4;
        for (std::size_t i = 0; i < n; ++i) g[i] = chunk[i * 4];
        cmsDoTransform(t.get(), g.data(), rgb.data(), static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n; ++i) std::memcpy(chunk + i * 4, rgb.data() + i * 3, 3);
    }
}


// ---- matrix-shaper fast path ------------------------------------------------------------------
//
// An RGB profile made of three tone curves and a colorant matrix goes to sRGB as: 8-bit value ->
// linear light (one table per channel), one 3x3 matrix (source colorants, then sRGB's inverse),
// linear light -> 8-bit sRGB (one fine table). lcms2 builds the same chain for such profiles;
// doing it ourselves avoids its per-pixel overhead. Before use, the chain is checked against
// lcms2 on a grid of colours and dropped if any channel differs by more than 1.

constexpr int kOutSteps = 16384;                  // linear light steps of the output table
constexpr std::size_t kFastPathMinPixels = 65536;  // below this lcms2 alone is quick enough

struct MatrixShaper {
    float in[3][256];
    float m[9];
    std::uint8_t out[kOutSteps + 1];  // linear light -> sRGB; filled for the plain code only
};

using CmsCurve = CHandle<cmsToneCurve, cmsFreeToneCurve>;

bool read_colorants(cmsHPROFILE h, double m[9]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, tags[c]));
        if (xyz == nullptr) return false;
        m[0 + c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return true;
}

bool invert3(const double a[9], double out[9]) {
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (!(std::fabs(det) > 1e-12)) return false;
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
    if (cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h)) return false;
    const cmsProfileClassSignature cls = cmsGetDeviceClass(h);
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) {
        return false;
    }
    // lcms2 prefers lookup tables over the matrix when a profile has both.
    for (cmsTagSignature t : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag,
                              cmsSigDToB1Tag, cmsSigDToB2Tag}) {
        if (cmsIsTag(h, t)) return false;
    }
    return true;
}

void run_fast(const MatrixShaper& f, std::uint8_t* px, std::size_t pixels, bool vector);

bool fast_avx2() {
    static const bool yes =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return yes;
}

// `vector`: the chain will run on the AVX2 code (else on the plain code).
std::unique_ptr<MatrixShaper> build_fast(cmsHPROFILE src, cmsHPROFILE srgb, bool vector) {
    if (!plain_matrix_shaper(src)) return nullptr;
    auto f = std::make_unique<MatrixShaper>();
    const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(src, trc[c]));
        if (curve == nullptr) return nullptr;
        for (int v = 0; v < 256; ++v) {
            f->in[c][v] = cmsEvalToneCurveFloat(curve, static_cast<float>(v) / 255.0F);
        }
    }
    double ms[9];
    double md[9];
    double mdi[9];
    if (!read_colorants(src, ms) || !read_colorants(srgb, md) || !invert3(md, mdi)) return nullptr;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += mdi[r * 3 + k] * ms[k * 3 + c];
            f->m[r * 3 + c] = static_cast<float>(v);
        }
    }
    if (!vector) {
        // The plain code encodes through a table; the vector code computes the encoding.
        const auto* srgb_trc =
            static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
        if (srgb_trc == nullptr) return nullptr;
        CmsCurve back(cmsReverseToneCurve(srgb_trc));
        if (!back) return nullptr;
        for (int i = 0; i <= kOutSteps; ++i) {
            const float v = cmsEvalToneCurveFloat(back.get(), static_cast<float>(i) / kOutSteps);
            f->out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0F), 0L, 255L));
        }
    }

    // Check against lcms2's unoptimised (most precise) transform on a grid that includes every
    // channel's ends.
    CmsTransform t(cmsCreateTransform(src, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                      cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    if (!t) return nullptr;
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
    cmsDoTransform(t.get(), probe.data(), ref.data(), static_cast<cmsUInt32Number>(probe.size() / 4));
    run_fast(*f, probe.data(), probe.size() / 4, vector);
    for (std::size_t i = 0; i < probe.size(); ++i) {
        if (i % 4 == 3) continue;
        if (std::abs(int{probe[i]} - int{ref[i]}) > 1) return nullptr;
    }
    return f;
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
constexpr float kEncLow[5] = {-0.0438128491F, 1.62070371F, -2.29704957F, 5.04605865F,
                              -4.95042597F};
constexpr float kEncHigh[5] = {-0.0186470949F, 1.28554812F, -0.465094942F, 0.270114598F,
                               -0.0719378983F};
constexpr float kEncSplit = 0.3F;

// Blocks of 64 pixels: the input lookups are scalar loads into planes (cheaper than gathers),
// the matrix and the sRGB encoding run eight pixels at a time without tables.
__attribute__((target("avx2,fma"))) void run_fast_avx2(const MatrixShaper& f, std::uint8_t* px,
                                                       std::size_t pixels) {
    constexpr std::size_t kBlock = 64;
    alignas(32) float lin[3][kBlock];
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0F);
    const __m256 knee = _mm256_set1_ps(0.0031308F);
    const __m256 slope = _mm256_set1_ps(12.92F * 255.0F);
    const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int>(0xFF000000U));
    __m256 lo[5];
    __m256 hi[5];
    for (int k = 0; k < 5; ++k) {
        lo[k] = _mm256_set1_ps(kEncLow[k] * 255.0F);  // straight to 8-bit steps
        hi[k] = _mm256_set1_ps(kEncHigh[k] * 255.0F);
    }
    const __m256 split = _mm256_set1_ps(kEncSplit);
    __m256 m[9];
    for (int k = 0; k < 9; ++k) m[k] = _mm256_set1_ps(f.m[k]);
    alignas(32) std::uint8_t tail[kBlock * 4] = {};
    for (std::size_t i = 0; i < pixels; i += kBlock) {
        // The last, partial block runs on a copy.
        const std::size_t n = std::min(kBlock, pixels - i);
        std::uint8_t* p = px + i * 4;
        if (n < kBlock) {
            std::memcpy(tail, p, n * 4);
            p = tail;
        }
        for (std::size_t k = 0; k < kBlock; ++k) {
            lin[0][k] = f.in[0][p[k * 4]];
            lin[1][k] = f.in[1][p[k * 4 + 1]];
            lin[2][k] = f.in[2][p[k * 4 + 2]];
        }
        for (std::size_t k = 0; k < kBlock; k += 8) {
            const __m256 r = _mm256_load_ps(lin[0] + k);
            const __m256 g = _mm256_load_ps(lin[1] + k);
            const __m256 b = _mm256_load_ps(lin[2] + k);
            auto* q = reinterpret_cast<__m256i*>(p + k * 4);  // NOLINT: intrinsic access
            __m256i res = _mm256_and_si256(_mm256_loadu_si256(q), alpha_mask);
            for (int c = 0; c < 3; ++c) {
                __m256 o = _mm256_fmadd_ps(
                    m[c * 3 + 2], b, _mm256_fmadd_ps(m[c * 3 + 1], g, _mm256_mul_ps(m[c * 3], r)));
                o = _mm256_min_ps(_mm256_max_ps(o, zero), one);
                const __m256 t = _mm256_sqrt_ps(o);
                const __m256 low = _mm256_cmp_ps(t, split, _CMP_LT_OQ);
                __m256 y = _mm256_fmadd_ps(_mm256_blendv_ps(hi[4], lo[4], low), t,
                                           _mm256_blendv_ps(hi[3], lo[3], low));
                y = _mm256_fmadd_ps(y, t, _mm256_blendv_ps(hi[2], lo[2], low));
                y = _mm256_fmadd_ps(y, t, _mm256_blendv_ps(hi[1], lo[1], low));
                y = _mm256_fmadd_ps(y, t, _mm256_blendv_ps(hi[0], lo[0], low));
                y = _mm256_blendv_ps(_mm256_mul_ps(o, slope), y, _mm256_cmp_ps(o, knee, _CMP_GT_OQ));
                // y <= 255.02 since o <= 1, so it rounds to at most 255.
                const __m256i ch = _mm256_cvtps_epi32(y);
                res = _mm256_or_si256(res, _mm256_slli_epi32(ch, 8 * c));
            }
            _mm256_storeu_si256(q, res);
        }
        if (n < kBlock) std::memcpy(px + i * 4, tail, n * 4);
    }
}

void run_fast(const MatrixShaper& f, std::uint8_t* px, std::size_t pixels, bool vector) {
    if (vector) {
        run_fast_avx2(f, px, pixels);
    } else {
        run_fast_plain(f, px, pixels);
    }
}

}  // namespace

bool is_srgb_profile(std::span<const std::uint8_t> profile) {
    const std::size_t len = profile.size();
    const std::uint32_t count = len < 132 ? 0 : std::min<std::uint32_t>(be32(profile, 128), 200);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 132 + std::size_t{i} * 12;
        if (entry + 12 > len) break;
        if (be32(profile, entry) != 0x64657363U) continue;  // 'desc'
        const std::size_t offset = be32(profile, entry + 4);
        const std::size_t size = be32(profile, entry + 8);
        if (offset > len) return false;
        const std::size_t end = std::min(offset + std::min<std::size_t>(size, 512), len);
        std::string text;
        for (std::size_t k = offset; k < end; ++k) {
            if (profile[k] != 0) text.push_back(static_cast<char>(profile[k]));
        }
        return text.find("sRGB") != std::string::npos;
    }
    return false;
}

void to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba) {
    if (is_srgb_profile(profile)) return;
    CmsProfile src = open_profile(profile);
    if (!src) return;
    const cmsColorSpaceSignature space = cmsGetColorSpace(src.get());
    if (space == cmsSigRgbData) {
        CmsProfile srgb(cmsCreate_sRGBProfile());
        if (!srgb) return;
        if (rgba.size() / 4 >= kFastPathMinPixels) {
            const bool vector = fast_avx2();
            if (auto fast = build_fast(src.get(), srgb.get(), vector)) {
                run_fast(*fast, rgba.data(), rgba.size() / 4, vector);
                return;
            }
        }
        transform_rgba_chunked(src.get(), srgb.get(), rgba);
    } else if (space == cmsSigGrayData) {
        gray_to_srgb_chunked(src.get(), rgba);
    }
}

void from_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba) {
    if (is_srgb_profile(profile)) return;
    CmsProfile dst = open_profile(profile);
    if (!dst) return;
    CmsProfile srgb(cmsCreate_sRGBProfile());
    if (srgb) transform_rgba_chunked(srgb.get(), dst.get(), rgba);
}

namespace detail {

bool to_srgb_fast(std::span<const std::uint8_t> profile, std::span<std::uint8_t> rgba,
                  ColourCode code) {
    if (is_srgb_profile(profile)) return false;
    CmsProfile src = open_profile(profile);
    if (!src) return false;
    CmsProfile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return false;
    const bool vector = code == ColourCode::Vector;
    if (vector && !fast_avx2()) return false;
    auto fast = build_fast(src.get(), srgb.get(), vector);
    if (!fast) return false;
    run_fast(*fast, rgba.data(), rgba.size() / 4, vector);
    return true;
}

}  // namespace detail

}  // namespace mirvo::draw
