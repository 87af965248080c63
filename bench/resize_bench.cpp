/*
 * Times the same picture reduction through resize_rgba and through libvips, and registers each
 * case with Google Benchmark. The cases share one source picture; building it, starting libvips
 * and forcing a vector target come before the timed loop. A case that cannot start marks itself as
 * skipped with a message and returns.
 */
#include <benchmark/benchmark.h>
#include <glib.h>
#include <hwy/targets.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/draw/resize.h"
#include "support/fixtures.h"
#include "support/vector_targets.h"

// Lanczos3 reduction of a 6000 x 4000 RGBA picture to 1000 x 667 on one thread: ours beside
// libvips' reduce with the same kernel.

namespace {

// With --benchmark_repetitions, the fastest run: the least disturbed by other work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr std::uint32_t kSrcW = 6000;
constexpr std::uint32_t kSrcH = 4000;
constexpr std::uint32_t kDstW = 1000;
constexpr std::uint32_t kDstH = 667;

// Built on the first call, which each benchmark makes before its loop, and then kept, since Google
// Benchmark may call a benchmark function several times to settle its iteration count.
const mirvo::testkit::TestImage& source() {
    static const mirvo::testkit::TestImage img =
        mirvo::testkit::photo_like(kSrcW, kSrcH, 11, mirvo::testkit::Alpha::Varying);
    return img;
}

void BM_Resize_mirvo(benchmark::State& state) {
    const auto& img = source();
    for (auto _ : state) {
        auto out = mirvo::draw::resize_rgba(img.pixels, kSrcW, kSrcH, kDstW, kDstH);
        if (!out.has_value()) state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(out);
    }
}

// The instruction sets of the resampler's own passes, by benchmark argument.
constexpr std::int64_t kPathTargets[] = {HWY_SCALAR, HWY_SSE4, HWY_AVX2};

void BM_Resize_mirvo_path(benchmark::State& state) {
    const auto& img = source();
    const std::int64_t target = kPathTargets[state.range(0)];
    if ((hwy::SupportedTargets() & target) == 0) {
        state.SkipWithError("this processor does not run it");
        return;
    }
    // Comes after the support test, so the early return leaves the target untouched; the call with
    // 0 after the loop is its counterpart.
    mirvo::testkit::use_vector_target(target);
    for (auto _ : state) {
        auto out = mirvo::draw::resize_rgba(img.pixels, kSrcW, kSrcH, kDstW, kDstH);
        benchmark::DoNotOptimize(out);
    }
    mirvo::testkit::use_vector_target(0);
}

void BM_Resize_vips(benchmark::State& state) {
    static const bool ready = [] {
        if (VIPS_INIT("mirvo-bench") != 0) return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);  // every iteration really computes
        return true;
    }();
    if (!ready) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const auto& img = source();
    for (auto _ : state) {
        // libvips wraps these pixels without copying them, so they must outlive the image; the
        // static picture does.
        VipsImage* in = vips_image_new_from_memory(img.pixels.data(), img.pixels.size(),
                                                   static_cast<int>(kSrcW), static_cast<int>(kSrcH), 4,
                                                   VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        // The factors are source over target: 6000 / 1000 = 6 and 4000 / 667 = about 5.997, which
        // integer division would cut to 5.
        if (in == nullptr ||
            vips_reduce(in, &out, double{kSrcW} / kDstW, double{kSrcH} / kDstH, "kernel",
                        VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
            state.SkipWithError(vips_error_buffer());
            if (in != nullptr) g_object_unref(in);
            break;
        }
        std::size_t size = 0;
        // libvips computes on demand: vips_reduce only sets up the operation and the pixels are
        // made here, so this call has to stay inside the timed loop.
        void* bytes = vips_image_write_to_memory(out, &size);
        benchmark::DoNotOptimize(bytes);
        // Four bytes a pixel: 1000 * 667 * 4 = 2,668,000.
        if (size != std::size_t{kDstW} * kDstH * 4) state.SkipWithError("unexpected vips size");
        g_free(bytes);
        g_object_unref(out);
        g_object_unref(in);
    }
}

}  // namespace

BENCHMARK(BM_Resize_mirvo)->Name("BM_Resize/mirvo")->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_Resize_vips)->Name("BM_Resize/vips")->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
// Each vector path of ours on its own (0 plain, 1 SSE4, 2 AVX2), forced as Highway targets.
BENCHMARK(BM_Resize_mirvo_path)->Name("BM_ResizePath/mirvo")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
