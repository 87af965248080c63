// The less common formats on their own: BMP (24-bit, 32-bit bit fields, 8-bit palette), GIF and
// HEIC decode of a 12 MP picture (HEIC only where an HEVC encoder can make the file; its
// decoder may use threads of its own, so wall time is what counts), and our PNG writer on an
// opaque and a translucent 1 MP picture. One thread each.

#include <cstdint>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/decode/decode.h"
#include "app/encode/encode.h"
#include "support/fixtures.h"

namespace {

namespace tk = mirvo::testkit;

// Six levels a channel: 216 colours, so the picture fits a palette.
tk::TestImage paletted(std::uint32_t w, std::uint32_t h) {
    tk::TestImage img = tk::photo_like(w, h, 5);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        if (i % 4 == 3)
            continue;
        img.pixels[i] = static_cast<std::uint8_t>((img.pixels[i] * 5 + 127) / 255 * 51);
    }
    return img;
}

enum class Source { Bmp24, Bmp32, Bmp8, Gif, Heic };

const std::optional<tk::Bytes>& source_file(Source s) {
    static const tk::TestImage photo = tk::photo_like(4000, 3000, 7);
    static const tk::TestImage translucent = tk::photo_like(4000, 3000, 7, tk::Alpha::Varying);
    static const tk::TestImage few = paletted(4000, 3000);
    static const std::optional<tk::Bytes> files[] = {
        tk::write_bmp(photo, {.bits = 24}),
        tk::write_bmp(translucent, {.bits = 32}),
        tk::write_bmp(few, {.bits = 8}),
        tk::write_gif(few),
        tk::write_heic(photo),
    };
    return files[static_cast<int>(s)];
}

void BM_DecodeFormat(benchmark::State& state, Source s) {
    const auto& file = source_file(s);
    if (!file) {
        state.SkipWithError("no HEVC encoder to make the file");
        return;
    }
    for (auto _ : state) {
        auto r = mirvo::decode::decode_image(*file);
        if (!r.has_value()) {
            state.SkipWithError(r.error().wire().c_str());
            break;
        }
        benchmark::DoNotOptimize(r->pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file->size()));
}
BENCHMARK_CAPTURE(BM_DecodeFormat, bmp24, Source::Bmp24)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeFormat, bmp32, Source::Bmp32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeFormat, bmp8, Source::Bmp8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeFormat, gif, Source::Gif)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeFormat, heic, Source::Heic)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

mirvo::decode::DecodedImage decoded(const tk::TestImage& t) {
    mirvo::decode::DecodedImage img;
    img.width = t.width;
    img.height = t.height;
    img.pixels.assign(t.pixels.begin(), t.pixels.end());
    return img;
}

void BM_EncodePng(benchmark::State& state, tk::Alpha alpha) {
    const mirvo::decode::DecodedImage img = decoded(tk::photo_like(1200, 800, 3, alpha));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = mirvo::encode::encode_image(img, mirvo::encode::Format::Png, 0,
                                             mirvo::never_cancelled());
        if (!r.has_value()) {
            state.SkipWithError(r.error().wire().c_str());
            break;
        }
        bytes = r->size();
        benchmark::DoNotOptimize(r->data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_EncodePng, opaque, tk::Alpha::Opaque)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePng, alpha, tk::Alpha::Varying)->Unit(benchmark::kMillisecond);

}  // namespace
