// JPEG decode of a 24 MP quality-90 photo-like picture: ours (decode_image: truncation check,
// markers, profile, RGBA straight from the library) beside a bare libjpeg-turbo decode into an
// RGBA buffer. One thread each. Both take their buffers from the allocator as they come (no
// huge-page advice); the peer's buffer is not zero-filled first, ours is (std::vector).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "app/decode/decode.h"
#include "support/fixtures.h"

namespace {

const mirvo::testkit::Bytes& photo_jpeg() {
    static const mirvo::testkit::Bytes file = [] {
        const auto img = mirvo::testkit::photo_like(6000, 4000, 11);
        return mirvo::testkit::write_jpeg(img, {.quality = 90});
    }();
    return file;
}

void BM_DecodeJpeg_mirvo(benchmark::State& state) {
    const auto& file = photo_jpeg();
    for (auto _ : state) {
        auto r = mirvo::decode::decode_image(file);
        if (!r.has_value()) {
            state.SkipWithError(r.error().wire().c_str());
            break;
        }
        benchmark::DoNotOptimize(r->pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file.size()));
}

void BM_DecodeJpeg_libjpeg(benchmark::State& state) {
    const auto& file = photo_jpeg();
    for (auto _ : state) {
        jpeg_decompress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&c, TRUE);
        c.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&c);
        const std::size_t stride = std::size_t{c.output_width} * 4;
        const std::size_t bytes = stride * c.output_height;
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bytes]);
        while (c.output_scanline < c.output_height) {
            // Several rows a call, as the decoder does: one row at a time would cost the peer
            // an extra copy of every upsampled row pair.
            JSAMPROW rows[4];
            const JDIMENSION left = c.output_height - c.output_scanline;
            const JDIMENSION batch = left < 4 ? left : 4;
            for (JDIMENSION k = 0; k < batch; ++k)
                rows[k] = out.get() + (c.output_scanline + k) * stride;
            jpeg_read_scanlines(&c, rows, batch);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file.size()));
}

}  // namespace

BENCHMARK(BM_DecodeJpeg_mirvo)
    ->Name("BM_DecodeJpeg/mirvo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecodeJpeg_libjpeg)
    ->Name("BM_DecodeJpeg/libjpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
