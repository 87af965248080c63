/*
 * Measures WebP encoding of one shared picture, through encode_image and through libwebp directly,
 * then the search for a quality that meets a file size limit. The limit benchmarks hand a fresh
 * copy of the picture to the search in each iteration, made while the timer is paused. Where a
 * counting codec is passed in, it forwards each attempt to encode_image. Counters report the
 * values of the last iteration that succeeded.
 */
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <webp/encode.h>

#include "app/draw/resize.h"
#include "app/encode/encode.h"
#include "app/encode/encoders.h"
#include "app/opts/presets.h"
#include "support/fixtures.h"

namespace {

using mirvo::decode::DecodedImage;

// Only the size and the pixels are carried over; the other fields of DecodedImage keep their
// defaults.
DecodedImage picture(std::uint32_t w, std::uint32_t h) {
    mirvo::testkit::TestImage t = mirvo::testkit::photo_like(w, h, 3);
    DecodedImage img;
    img.width = t.width;
    img.height = t.height;
    img.pixels.assign(t.pixels.begin(), t.pixels.end());
    return img;
}

// Built on the first call and shared from then on, so it must stay unmodified. Callers that need
// to give the picture away copy it first.
const DecodedImage& web_picture() {
    static const DecodedImage img = picture(2000, 1333);
    return img;
}

// The same encoder configuration called on libwebp directly, as the reference.
std::size_t libwebp_encode(const DecodedImage& img, float quality) {
    WebPConfig config;
    // The preset fills every field of the config, so it has to come before the assignments below.
    // Its 75 is then replaced by the quality argument.
    WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0F);
    config.lossless = 0;
    config.quality = quality;
    config.method = 4;
    config.use_sharp_yuv = 1;
    WebPPicture pic;
    WebPPictureInit(&pic);
    // With use_argb set, the import keeps the pixels as ARGB and WebPEncode converts them to YUV
    // itself, which is where use_sharp_yuv takes effect. It must be set before the import.
    pic.use_argb = 1;
    pic.width = static_cast<int>(img.width);
    pic.height = static_cast<int>(img.height);
    // The last argument is the row stride in bytes: 2000 pixels x 4 = 8000 for the shared picture.
    WebPPictureImportRGBA(&pic, img.pixels.data(), static_cast<int>(img.width * 4));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // WebPMemoryWrite finds its buffer through custom_ptr, so both are set before WebPEncode
    // starts to deliver output.
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    WebPEncode(&config, &pic);
    // Read before the clear below, which frees the buffer and resets the size to 0.
    const std::size_t size = writer.size;
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return size;
}

enum class Impl { Mirvo, Libwebp };

void BM_EncodeWebp(benchmark::State& state, Impl impl) {
    const DecodedImage& img = web_picture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (impl == Impl::Mirvo) {
            auto r = mirvo::encode::encode_image(img, mirvo::encode::Format::Webp, 80,
                                                 mirvo::never_cancelled());
            // A failed encoding does not stop the run; it shows as 0 in the bytes counter.
            bytes = r.has_value() ? r->size() : 0;
        } else {
            bytes = libwebp_encode(img, 80.0F);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // Megapixels: 2000 x 1333 / 1e6 = 2.666. The cast comes first, so the product is computed in
    // double.
    state.counters["MP"] = static_cast<double>(img.width) * img.height / 1e6;
}
BENCHMARK_CAPTURE(BM_EncodeWebp, mirvo, Impl::Mirvo)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(BM_EncodeWebp, libwebp, Impl::Libwebp)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// The zalo preset's output settings (JPG, quality 85, at most 500 KB, shrinking allowed) on a
// whole 24 MP picture: the quality search and shrinking passes with the real encoder.
void BM_EncodeWithLimit(benchmark::State& state) {
    mirvo::opts::Out out;
    // Without a preset of this id, out would keep its default settings.
    for (const auto& p : mirvo::opts::builtin_presets())
        if (p.id == "zalo")
            out = p.opts.out;
    static const DecodedImage source = picture(6000, 4000);
    int encodings = 0;
    std::uint32_t width = 0;
    unsigned quality = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The search takes its image by move, so every iteration needs its own copy. At 6000 x
        // 4000 x 4 bytes that is 96 MB, kept out of the timing.
        DecodedImage img = source;
        // Reset each time, so the counter tells the attempts of one search and not the sum over
        // all iterations.
        encodings = 0;
        state.ResumeTiming();
        mirvo::encode::LimitCodec codec{[&encodings](const DecodedImage& i, mirvo::encode::Format f,
                                                     std::uint8_t q, const mirvo::IsCancelled& c) {
                                            ++encodings;
                                            return mirvo::encode::encode_image(i, f, q, c);
                                        },
                                        mirvo::draw::resize_rgba,
                                        {}};
        auto r = mirvo::encode::encode_with_limit_using(
            std::move(img), out, mirvo::encode::Format::Jpg, mirvo::never_cancelled(), codec);
        if (!r.has_value()) {
            state.SkipWithError(r.error().wire().c_str());
            break;
        }
        width = r->width;
        quality = r->quality;
        bytes = r->bytes.size();
    }
    state.counters["encodings"] = encodings;
    state.counters["out_width"] = width;
    state.counters["quality"] = quality;
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeWithLimit)
    ->Name("BM_EncodeWithLimit/zalo")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A lossy WebP search on 2.7 MP (quality 82, limit 60 KB, no shrinking): every attempt
// converting the colours itself, against one conversion shared by the attempts.
void BM_WebpLimitSearch(benchmark::State& state, bool shared) {
    mirvo::opts::Out out;
    out.quality = 82;
    out.limitOn = true;
    out.limitKb = 60;
    out.shrink = false;
    out.bg = "#ffffff";
    int encodings = 0;
    unsigned quality = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The first call of web_picture may have to generate the picture; here that falls in the
        // paused part too.
        DecodedImage img = web_picture();
        encodings = 0;
        state.ResumeTiming();
        auto count = [&encodings](const DecodedImage& i, mirvo::encode::Format f, std::uint8_t q,
                                  const mirvo::IsCancelled& c) {
            ++encodings;
            return mirvo::encode::encode_image(i, f, q, c);
        };
        // The shared variant goes through the ordinary entry point, which takes no codec. The
        // other one passes its own codec, whose attempts go through count.
        auto r =
            shared ? mirvo::encode::encode_with_limit(
                         std::move(img), out, mirvo::encode::Format::Webp, mirvo::never_cancelled())
                   : mirvo::encode::encode_with_limit_using(
                         std::move(img), out, mirvo::encode::Format::Webp, mirvo::never_cancelled(),
                         mirvo::encode::LimitCodec{count, mirvo::draw::resize_rgba, {}});
        if (!r.has_value()) {
            state.SkipWithError(r.error().wire().c_str());
            break;
        }
        quality = r->quality;
    }
    // The shared variant never calls count, so its number would be a misleading 0.
    if (!shared)
        state.counters["encodings"] = encodings;
    state.counters["quality"] = quality;
}
BENCHMARK_CAPTURE(BM_WebpLimitSearch, per_attempt, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_WebpLimitSearch, shared_conversion, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
