/*
 * Builds ICC profiles in memory as test input and runs a plain lcms2 conversion to compare
 * against. Tone curves, text and pipelines are held by owning pointers and attached to a profile
 * handle as tags, then save() turns the handle into bytes. Table profiles fill their grids from
 * sampler callbacks through clut_pipeline(), while the damaged ones edit the bytes of
 * adobe_rgb_like_profile(). A failed lcms2 call in a builder ends in die(), but
 * lcms_transform_rgba() returns false instead.
 */
#include "icc_profiles.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

namespace mirvo::testkit {
namespace {

// cmsHPROFILE is a plain void*, so its owning pointer is a unique_ptr<void>, which needs this
// deleter to close the handle.
struct ProfileCloser {
    void operator()(void* p) const noexcept {
        if (p != nullptr) cmsCloseProfile(p);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFree {
    void operator()(cmsToneCurve* c) const noexcept {
        if (c != nullptr) cmsFreeToneCurve(c);
    }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

struct MluFree {
    void operator()(cmsMLU* m) const noexcept {
        if (m != nullptr) cmsMLUfree(m);
    }
};
using Mlu = std::unique_ptr<cmsMLU, MluFree>;

struct PipelineFree {
    void operator()(cmsPipeline* p) const noexcept {
        if (p != nullptr) cmsPipelineFree(p);
    }
};
using Pipeline = std::unique_ptr<cmsPipeline, PipelineFree>;

// Aborts the test program, so a builder never hands back an empty or half-built profile.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "icc_profiles: %s\n", what);
    std::abort();
}

void set_description(cmsHPROFILE h, const std::string& text) {
    Mlu mlu(cmsMLUalloc(nullptr, 1));
    if (!mlu || !cmsMLUsetASCII(mlu.get(), "en", "US", text.c_str())) die("description");
    // cmsWriteTag stores its own copy, so the text object can be freed on return.
    if (!cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu.get())) die("desc tag");
}

IccBytes save(cmsHPROFILE h) {
    // Saving takes two calls: with a null buffer lcms2 only reports the size needed, then the
    // second call fills a buffer of that size. n carries the capacity in and the byte count out.
    cmsUInt32Number n = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &n) || n == 0) die("save size");
    IccBytes out(n);
    if (!cmsSaveProfileToMem(h, out.data(), &n)) die("save");
    out.resize(n);
    return out;
}

cmsCIExyY xyy(Chromaticity c) { return cmsCIExyY{c.x, c.y, 1.0}; }

// The Adobe-RGB-like colour of a device RGB triple (0..1) as D50 XYZ, for the lookup-table
// profiles. Uses lcms2's own matrix-shaper profile so the two stay alike.
struct AdobeLike {
    Profile rgb;
    Profile xyz;
    cmsHTRANSFORM to_xyz = nullptr;
    AdobeLike() {
        const IccBytes bytes = adobe_rgb_like_profile();
        // lcms2 copies the block when it opens a profile for reading, so `bytes` may go away at
        // the end of the constructor.
        rgb.reset(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
        xyz.reset(cmsCreateXYZProfile());
        if (!rgb || !xyz) die("adobe-like");
        to_xyz = cmsCreateTransform(rgb.get(), TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL,
                                    INTENT_RELATIVE_COLORIMETRIC, 0);
        if (to_xyz == nullptr) die("adobe-like transform");
    }
    // The body runs before the members are destroyed, so the transform goes first and the two
    // profiles close after it.
    ~AdobeLike() { cmsDeleteTransform(to_xyz); }
    // A copy would delete the same raw transform handle twice.
    AdobeLike(const AdobeLike&) = delete;
    AdobeLike& operator=(const AdobeLike&) = delete;
};

int rgb_to_lab_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto* conv = static_cast<AdobeLike*>(cargo);
    const double rgb[3] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0};
    cmsCIEXYZ xyz{};
    cmsDoTransform(conv->to_xyz, rgb, &xyz, 1);
    cmsCIELab lab{};
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    cmsFloat2LabEncoded(out, &lab);
    // A sampler returns nonzero to go on; zero would stop the sampling and make clut_pipeline()
    // die.
    return 1;
}

// Naive ink model: C, M, Y subtract from white, K darkens all.
int cmyk_to_lab_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    // k is the light the black ink lets through: K = 65535 gives 0, so r, g and b are all 0
    // whatever the other inks are.
    const double k = 1.0 - in[3] / 65535.0;
    const double r = (1.0 - in[0] / 65535.0) * k;
    const double g = (1.0 - in[1] / 65535.0) * k;
    const double b = (1.0 - in[2] / 65535.0) * k;
    // Each row adds up to about the D50 white (0.964, 1.0, 0.825), so a sample without ink comes
    // out as L* 100 with a* and b* near 0.
    const cmsCIEXYZ xyz{0.4361 * r + 0.3851 * g + 0.1431 * b, 0.2225 * r + 0.7169 * g + 0.0606 * b,
                        0.0139 * r + 0.0971 * g + 0.7141 * b};
    cmsCIELab lab{};
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// Uses lightness alone and prints it with black ink: L* 25 gives ink 0.75 and K = 49151. a* and b*
// are ignored, so colours turn into grays.
int lab_to_cmyk_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    cmsCIELab lab{};
    cmsLabEncoded2Float(&lab, in);
    const double l = std::clamp(lab.L / 100.0, 0.0, 1.0);
    const double ink = 1.0 - l;
    out[0] = out[1] = out[2] = 0;
    out[3] = static_cast<cmsUInt16Number>(std::lround(ink * 65535.0));
    return 1;
}

// Visits every grid node before it returns, so `cargo` has to live only for the call. The node
// count is grid to the power of in_ch: 17 points on 3 channels make 4913, 9 points on 4 make 6561.
Pipeline clut_pipeline(unsigned in_ch, unsigned out_ch, unsigned grid, cmsSAMPLER16 sampler,
                       void* cargo) {
    Pipeline p(cmsPipelineAlloc(nullptr, in_ch, out_ch));
    if (!p) die("pipeline");
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, in_ch, out_ch, nullptr);
    if (clut == nullptr || !cmsStageSampleCLut16bit(clut, sampler, cargo, 0)) die("clut");
    // The pipeline owns the stage once it is inserted, so the stage needs no owning pointer here.
    if (!cmsPipelineInsertStage(p.get(), cmsAT_END, clut)) die("insert stage");
    return p;
}

}  // namespace

IccBytes rgb_profile(const RgbProfileRecipe& recipe) {
    const cmsCIExyY white = xyy(recipe.white);
    const cmsCIExyYTRIPLE primaries{xyy(recipe.red), xyy(recipe.green), xyy(recipe.blue)};
    // Zero means "same as gamma": with gamma 2.2, green_gamma 1.8 and blue_gamma 0 the exponents
    // are 2.2, 1.8 and 2.2.
    const double exponents[3] = {recipe.gamma,
                                 recipe.green_gamma != 0.0 ? recipe.green_gamma : recipe.gamma,
                                 recipe.blue_gamma != 0.0 ? recipe.blue_gamma : recipe.gamma};
    Curve made[3];
    for (std::size_t c = 0; c < 3; ++c) {
        const double g = exponents[c];
        if (recipe.linear_toe) {
            // Y = (a X + b)^g above d, c X below, with sRGB's constants.
            const double params[5] = {g, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
            made[c].reset(cmsBuildParametricToneCurve(nullptr, 4, params));
        } else {
            made[c].reset(cmsBuildGamma(nullptr, g));
        }
        if (!made[c]) die("tone curve");
        // Resamples the curve just built, toe included, at evenly spaced inputs from 0 to 1. With
        // 5 points and a pure gamma of 2, i = 2 gives x = 0.5, y = 0.25 and a stored 16384.
        if (recipe.table_points != 0) {
            std::vector<cmsUInt16Number> samples(recipe.table_points);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const auto x = static_cast<cmsFloat32Number>(static_cast<double>(i) /
                                                             static_cast<double>(samples.size() - 1));
                const double y = cmsEvalToneCurveFloat(made[c].get(), x);
                samples[i] = static_cast<cmsUInt16Number>(std::lround(std::clamp(y, 0.0, 1.0) * 65535.0));
            }
            made[c].reset(cmsBuildTabulatedToneCurve16(
                nullptr, static_cast<cmsUInt32Number>(samples.size()), samples.data()));
            if (!made[c]) die("tone table");
        }
    }
    cmsToneCurve* curves[3] = {made[0].get(), made[1].get(), made[2].get()};
    // The profile keeps copies of the curves, so `made` still owns and frees its own.
    Profile h(cmsCreateRGBProfile(&white, &primaries, curves));
    if (!h) die("rgb profile");
    // Replaces the 4.x version that cmsCreateRGBProfile sets. It comes before the description
    // because lcms2 picks that tag's text type by version.
    cmsSetProfileVersion(h.get(), recipe.version);
    set_description(h.get(), recipe.description);
    return save(h.get());
}

IccBytes srgb_profile() {
    Profile h(cmsCreate_sRGBProfile());
    if (!h) die("srgb");
    return save(h.get());
}

IccBytes adobe_rgb_like_profile() { return rgb_profile(RgbProfileRecipe{}); }

IccBytes gray_profile(double gamma) {
    Curve curve(cmsBuildGamma(nullptr, gamma));
    if (!curve) die("gray gamma");
    Profile h(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
    if (!h) die("gray profile");
    cmsSetProfileVersion(h.get(), 2.1);
    set_description(h.get(), "Test Gray");
    return save(h.get());
}

IccBytes lut_rgb_profile() {
    AdobeLike conv;
    Profile h(cmsCreateProfilePlaceholder(nullptr));
    if (!h) die("placeholder");
    // A placeholder starts without usable header fields, so version, class, colour space and PCS
    // are all set by hand.
    cmsSetProfileVersion(h.get(), 2.1);
    cmsSetDeviceClass(h.get(), cmsSigInputClass);
    cmsSetColorSpace(h.get(), cmsSigRgbData);
    cmsSetPCS(h.get(), cmsSigLabData);
    set_description(h.get(), "Test Table RGB");
    Pipeline a2b = clut_pipeline(3, 3, 17, rgb_to_lab_sampler, &conv);
    if (!cmsWriteTag(h.get(), cmsSigAToB0Tag, a2b.get())) die("a2b0");
    if (!cmsWriteTag(h.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ())) die("wtpt");
    return save(h.get());
}

IccBytes cmyk_profile() {
    Profile h(cmsCreateProfilePlaceholder(nullptr));
    if (!h) die("placeholder");
    cmsSetProfileVersion(h.get(), 2.1);
    cmsSetDeviceClass(h.get(), cmsSigOutputClass);
    cmsSetColorSpace(h.get(), cmsSigCmykData);
    cmsSetPCS(h.get(), cmsSigLabData);
    set_description(h.get(), "Test CMYK");
    Pipeline a2b = clut_pipeline(4, 3, 9, cmyk_to_lab_sampler, nullptr);
    Pipeline b2a = clut_pipeline(3, 4, 9, lab_to_cmyk_sampler, nullptr);
    if (!cmsWriteTag(h.get(), cmsSigAToB0Tag, a2b.get())) die("a2b0");
    if (!cmsWriteTag(h.get(), cmsSigBToA0Tag, b2a.get())) die("b2a0");
    if (!cmsWriteTag(h.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ())) die("wtpt");
    return save(h.get());
}

IccBytes broken_profile() {
    IccBytes bytes = adobe_rgb_like_profile();
    // The "acsp" file signature sits at offset 36.
    bytes[36] = 'x';
    bytes[37] = 'x';
    bytes[38] = 'x';
    bytes[39] = 'x';
    return bytes;
}

IccBytes truncated_profile() {
    IccBytes bytes = adobe_rgb_like_profile();
    // The tag count is a big-endian 32-bit number right after the 128-byte header. Widening each
    // byte first keeps the shift by 24 out of int's sign bit.
    const std::size_t count = (std::size_t{bytes[128]} << 24) | (std::size_t{bytes[129]} << 16) |
                              (std::size_t{bytes[130]} << 8) | std::size_t{bytes[131]};
    // Each tag table entry takes 12 bytes, so 10 tags would leave 132 + 120 = 252 bytes. The size
    // field in the header still gives the full length.
    bytes.resize(132 + 12 * count);
    return bytes;
}

bool lcms_transform_rgba(std::span<const std::uint8_t> from, std::span<const std::uint8_t> to,
                         std::span<std::uint8_t> rgba) {
    auto open = [](std::span<const std::uint8_t> p) {
        if (p.empty()) return Profile(cmsCreate_sRGBProfile());
        return Profile(cmsOpenProfileFromMem(p.data(), static_cast<cmsUInt32Number>(p.size())));
    };
    Profile src = open(from);
    Profile dst = open(to);
    if (!src || !dst) return false;
    cmsHTRANSFORM t =
        cmsCreateTransform(src.get(), TYPE_RGBA_8, dst.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    if (t == nullptr) return false;
    // Working in place is what preserves alpha: with these flags lcms2 skips the fourth byte and
    // does not write it. The count is in whole pixels, so 10 bytes would convert 2 pixels.
    cmsDoTransform(t, rgba.data(), rgba.data(), static_cast<cmsUInt32Number>(rgba.size() / 4));
    cmsDeleteTransform(t);
    return true;
}

}  // namespace mirvo::testkit
