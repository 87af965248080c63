#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/draw/adjust.h"
#include "support/fixtures.h"

// The adjust step on a 6000 x 4000 RGBA picture on one thread: the brightness/contrast table,
// saturation and sharpening together, and the two vector passes alone.

namespace {

// With --benchmark_repetitions, the fastest run: the least disturbed by other work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr std::uint32_t kW = 6000;
constexpr std::uint32_t kH = 4000;

const std::vector<std::uint8_t>& source() {
    static const std::vector<std::uint8_t> px =
        mirvo::testkit::photo_like(kW, kH, 31, mirvo::testkit::Alpha::Varying).pixels;
    return px;
}

// Each iteration starts from the same pixels, copied outside the timing.
template <class Step>
void run_on_copy(benchmark::State& state, Step&& step) {
    std::vector<std::uint8_t> px(source().size());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(source().begin(), source().end(), px.begin());
        state.ResumeTiming();
        step(px);
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
}

void BM_Adjust_all(benchmark::State& state) {
    const mirvo::opts::Adjust adjust{true, 12, -18, 35, 60};
    run_on_copy(state, [&](std::vector<std::uint8_t>& px) {
        mirvo::draw::apply_adjust(px, kW, kH, adjust);
    });
}

void BM_Adjust_saturation(benchmark::State& state) {
    run_on_copy(state, [](std::vector<std::uint8_t>& px) {
        mirvo::draw::apply_saturation(px, 35);
    });
}

void BM_Adjust_sharpen(benchmark::State& state) {
    const std::int32_t strength = mirvo::draw::sharpen_strength(60);
    run_on_copy(state, [&](std::vector<std::uint8_t>& px) {
        mirvo::draw::apply_sharpen(px, kW, kH, strength);
    });
}

}  // namespace

BENCHMARK(BM_Adjust_all)->Name("BM_Adjust/mirvo")->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_Adjust_saturation)->Name("BM_AdjustSaturation/mirvo")->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_Adjust_sharpen)->Name("BM_AdjustSharpen/mirvo")->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
