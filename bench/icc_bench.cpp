#include <benchmark/benchmark.h>
#include <hwy/targets.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/draw/icc.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"
#include "support/vector_targets.h"

// 24 MP RGBA from an Adobe-RGB-like matrix-shaper profile to sRGB on one thread: ours beside a
// plain lcms2 transform. Both build their transform inside the timed loop, as a real image does.

namespace {

// With --benchmark_repetitions, the fastest run: the least disturbed by other work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr std::uint32_t kW = 6000;
constexpr std::uint32_t kH = 4000;

const std::vector<std::uint8_t>& source() {
    static const std::vector<std::uint8_t> px = mirvo::testkit::photo_like(kW, kH, 21).pixels;
    return px;
}

const std::vector<std::uint8_t>& profile() {
    static const std::vector<std::uint8_t> p = mirvo::testkit::adobe_rgb_like_profile();
    return p;
}

void BM_ToSrgb_mirvo(benchmark::State& state) {
    std::vector<std::uint8_t> px = source();
    for (auto _ : state) {
        if (!mirvo::draw::to_srgb(profile(), px).has_value())
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
}

// The instruction sets of the fast path's own code, by benchmark argument.
constexpr std::int64_t kCodeTargets[] = {HWY_SCALAR, HWY_AVX2, HWY_AVX3_DL};

void BM_ToSrgb_code(benchmark::State& state) {
    std::vector<std::uint8_t> px = source();
    const std::int64_t target = kCodeTargets[state.range(0)];
    if ((hwy::SupportedTargets() & target) == 0) {
        state.SkipWithError("this code does not run here");
        return;
    }
    mirvo::testkit::use_vector_target(target);
    for (auto _ : state) {
        if (!mirvo::draw::detail::to_srgb_fast(profile(), px)) {
            state.SkipWithError("the profile does not take the fast path");
            break;
        }
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    mirvo::testkit::use_vector_target(0);
}

void BM_ToSrgb_lcms2(benchmark::State& state) {
    std::vector<std::uint8_t> px = source();
    for (auto _ : state) {
        const auto& p = profile();
        cmsHPROFILE src = cmsOpenProfileFromMem(p.data(), static_cast<cmsUInt32Number>(p.size()));
        cmsHPROFILE dst = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t = cmsCreateTransform(src, TYPE_RGBA_8, dst, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
        cmsDoTransform(t, px.data(), px.data(), static_cast<cmsUInt32Number>(px.size() / 4));
        cmsDeleteTransform(t);
        cmsCloseProfile(dst);
        cmsCloseProfile(src);
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_ToSrgb_mirvo)->Name("BM_ToSrgb/mirvo")->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_ToSrgb_lcms2)->Name("BM_ToSrgb/lcms2")->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
// Each code of our matrix-shaper path on its own (0 plain, 1 AVX2, 2 AVX-512 with byte permutes),
// forced as Highway targets.
BENCHMARK(BM_ToSrgb_code)->Name("BM_ToSrgbCode/mirvo")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
