/*
 * Times the whole path of one picture from a JPEG on disk to WebP bytes in memory, one stage after
 * the other. The source file is written once before the loop, and each iteration reads and decodes
 * it anew, since the encoder consumes the decoded picture. A stage that fails ends the run with
 * its error. The counters describe the last output.
 */
#include <cstdint>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/decode/decode.h"
#include "app/decode/probe.h"
#include "app/draw/overlay.h"
#include "app/draw/steps.h"
#include "app/encode/encode.h"
#include "app/opts/presets.h"
#include "support/fixtures.h"

namespace {

// One 24 MP JPEG through probe, read, decode, the woo preset's steps and its WebP encoding.
void BM_Pipeline(benchmark::State& state) {
    mirvo::opts::Opts opts;
    // If no preset had this id, opts would stay at its defaults.
    for (const auto& p : mirvo::opts::builtin_presets())
        if (p.id == "woo")
            opts = p.opts;
    mirvo::testkit::TempDir dir;
    const auto path = dir / "source.jpg";
    {
        // The raw picture and the JPEG bytes are temporaries, released before timing starts; only
        // the file remains.
        mirvo::testkit::JpegOptions jo;
        jo.quality = 90;
        jo.exif = mirvo::testkit::make_exif(mirvo::testkit::ByteOrder::Little, 1);
        mirvo::testkit::write_file(
            path, mirvo::testkit::write_jpeg(mirvo::testkit::photo_like(6000, 4000, 7), jo));
    }
    std::size_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    for (auto _ : state) {
        // Works from the path and is only checked for success; the decoder below gets the file's
        // bytes.
        auto info = mirvo::decode::probe_image(path);
        if (!info.has_value()) {
            state.SkipWithError(info.error().wire().c_str());
            break;
        }
        const auto file = mirvo::testkit::read_file_bytes(path);
        auto image = mirvo::decode::decode_image(file);
        if (!image.has_value()) {
            state.SkipWithError(image.error().wire().c_str());
            break;
        }
        // Prepared anew in each iteration, so its cost is part of the figure. It must outlive
        // apply_steps, which receives only a pointer to it.
        auto overlay = mirvo::draw::prepare_overlay(opts.logo);
        if (!overlay.has_value()) {
            state.SkipWithError(overlay.error().wire().c_str());
            break;
        }
        // The result is only checked for failure; the picture that goes on to the encoder is
        // *image.
        auto steps = mirvo::draw::apply_steps(
            *image, opts, overlay->get(), mirvo::draw::GeometryOnly::No, mirvo::never_cancelled());
        if (!steps.has_value()) {
            state.SkipWithError(steps.error().wire().c_str());
            break;
        }
        auto out = mirvo::encode::encode_with_limit(
            std::move(*image), opts.out, mirvo::encode::Format::Webp, mirvo::never_cancelled());
        if (!out.has_value()) {
            state.SkipWithError(out.error().wire().c_str());
            break;
        }
        bytes = out->bytes.size();
        width = out->width;
        height = out->height;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["out_w"] = width;
    state.counters["out_h"] = height;
}
BENCHMARK(BM_Pipeline)->Name("BM_Pipeline/woo")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
