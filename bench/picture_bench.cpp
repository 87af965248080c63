// The page's pictures: a thumbnail against a full decode of the same JPEG, a cached preview
// against a first one, and a burst of previews against a single one. Each pair is measured in
// the same run, one computation at a time, and reported as a ratio.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include "app/batch/image_list.h"
#include "app/commands/fake_host.h"
#include "app/commands/picture_cmds.h"
#include "app/commands/source_cache.h"
#include "app/decode/decode.h"
#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "support/fixtures.h"

namespace {

namespace cmd = mirvo::commands;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Smooth colour ramps without texture: a JPEG that is cheap to entropy-decode.
mirvo::testkit::TestImage smooth(std::uint32_t w, std::uint32_t h) {
    mirvo::testkit::TestImage img = mirvo::testkit::solid(w, h, 0, 0, 128);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
        }
    }
    return img;
}

// A 24 MP JPEG in a folder of its own, listed under a fresh id: photo-like (fine noise
// texture, about 4.5 MB) or smooth.
struct Source {
    mirvo::testkit::TempDir dir;
    mirvo::batch::ImageItem item;

    explicit Source(bool smooth_ramps = false) {
        const auto path = dir / "photo.jpg";
        mirvo::testkit::JpegOptions jo;
        jo.quality = 90;
        jo.exif = mirvo::testkit::make_exif(mirvo::testkit::ByteOrder::Little, 1);
        mirvo::testkit::write_file(
            path,
            mirvo::testkit::write_jpeg(
                smooth_ramps ? smooth(6000, 4000) : mirvo::testkit::photo_like(6000, 4000, 7), jo));
        item = mirvo::batch::image_list().with([&](mirvo::batch::ImageListState& s) {
            mirvo::batch::ImageItem it{path, dir.path(), ++s.next_id};
            s.items.push_back(it);
            s.keys.insert(path);
            return it;
        });
    }
};

mirvo::opts::Opts woo() {
    for (const auto& p : mirvo::opts::builtin_presets())
        if (p.id == "woo")
            return p.opts;
    return mirvo::opts::default_opts();
}

// img_thumb's work against reading and decoding the whole JPEG. The thumbnail runs at normal
// priority here (the command lowers its thread), so that the figures compare the work and not
// the scheduler.
void BM_ThumbVsFullDecode(benchmark::State& state) {
    Source src(state.range(0) == 1);
    double decode_ms = 0;
    double thumb_ms = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const auto file = mirvo::testkit::read_file_bytes(src.item.path);
        auto image = mirvo::decode::decode_image(file);
        decode_ms += ms_since(t0);
        if (!image.has_value()) {
            state.SkipWithError(image.error().wire().c_str());
            break;
        }
        benchmark::DoNotOptimize(image->pixels.data());

        t0 = Clock::now();
        auto thumb = cmd::thumb_worker(src.item, cmd::Priority::Normal);
        const double ms = ms_since(t0);
        thumb_ms += ms;
        if (!thumb.has_value()) {
            state.SkipWithError(thumb.error().wire().c_str());
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = decode_ms / n;
    state.counters["thumb_ms"] = thumb_ms / n;
    state.counters["ratio"] = thumb_ms / decode_ms;
    state.counters["file_mb"] =
        static_cast<double>(std::filesystem::file_size(src.item.path)) / 1e6;
}
// Argument 0: the photo-like JPEG; 1: the smooth one.
BENCHMARK(BM_ThumbVsFullDecode)
    ->Name("BM_Thumb/6000x4000_vs_full_decode")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A preview with the woo options from a cold cache, then the preview a move of the quality
// slider asks for next.
void BM_PreviewCachedVsFirst(benchmark::State& state) {
    Source src;
    const mirvo::opts::Opts opts = woo();
    mirvo::opts::Opts slid = opts;
    slid.out.quality = static_cast<std::uint8_t>(opts.out.quality - 5);
    double first_ms = 0;
    double second_ms = 0;
    for (auto _ : state) {
        cmd::source_cache().clear();
        auto t0 = Clock::now();
        auto first = cmd::preview_worker(opts, src.item, cmd::start_preview_generation(0));
        first_ms += ms_since(t0);
        t0 = Clock::now();
        auto second = cmd::preview_worker(slid, src.item, cmd::start_preview_generation(0));
        const double ms = ms_since(t0);
        second_ms += ms;
        if (!first.has_value() || !second.has_value()) {
            state.SkipWithError("preview failed");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first_ms / n;
    state.counters["cached_ms"] = second_ms / n;
    state.counters["ratio"] = second_ms / first_ms;
}
BENCHMARK(BM_PreviewCachedVsFirst)
    ->Name("BM_Preview/woo_24MP_cached_vs_first")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 20 img_preview calls in a row through the dispatcher, as a slider sends them, against one
// call; the source is cached for both. Only the last may answer with an image.
void BM_PreviewBurst(benchmark::State& state) {
    Source src;
    cmd::test::Bench bench;
    const mirvo::Json args{{"id", src.item.id}, {"opts", mirvo::opts::opts_to_json(woo())}};
    auto run = [&](int calls, int& images, int& cancelled, bool& last_won) {
        std::vector<std::shared_ptr<std::optional<cmd::Reply>>> cells;
        for (int i = 0; i < calls; ++i)
            cells.push_back(bench.start("img_preview", args));
        bench.host.pump_until([&] {
            for (const auto& c : cells)
                if (!c->has_value())
                    return false;
            return true;
        });
        images = 0;
        cancelled = 0;
        for (const auto& c : cells) {
            if (c->has_value() && (*c)->ok)
                ++images;
            else if (c->has_value() && (*c)->error == "img.err.cancelled")
                ++cancelled;
        }
        last_won = cells.back()->has_value() && (*cells.back())->ok;
    };
    int images = 0;
    int cancelled = 0;
    bool last_won = false;
    run(1, images, cancelled, last_won);  // fills the cache
    double single_ms = 0;
    double burst_ms = 0;
    bool all_good = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        run(1, images, cancelled, last_won);
        single_ms += ms_since(t0);
        all_good = all_good && images == 1;
        t0 = Clock::now();
        run(20, images, cancelled, last_won);
        const double ms = ms_since(t0);
        burst_ms += ms;
        all_good = all_good && images == 1 && cancelled == 19 && last_won;
        state.SetIterationTime(ms / 1000.0);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["single_ms"] = single_ms / n;
    state.counters["burst_ms"] = burst_ms / n;
    state.counters["ratio"] = burst_ms / single_ms;
    state.counters["only_last_has_image"] = all_good ? 1 : 0;
}
BENCHMARK(BM_PreviewBurst)
    ->Name("BM_Preview/woo_24MP_20_calls_vs_one")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
