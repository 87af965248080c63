// The exact bytes of whole batches: every output of a few presets on a few generated photos is
// compared with a digest recorded from an earlier build. Changes that only make the batch
// faster (buffer reuse, work split over threads) must leave every digest as it is; a change
// that means to alter the output has to record new digests on purpose.
//
// Recorded on x86-64 with Debian 12's libjpeg-turbo and libwebp, on processors with and without
// AVX-512: another processor or codec build may legitimately give other bytes.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/batch/run.h"
#include "app/opts/presets.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"

namespace mirvo::batch {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::TempDir;

// 64-bit FNV-1a.
std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t h = 14695981039346656037ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ULL;
    }
    return h;
}

opts::Opts preset(const std::string& id) {
    for (auto& p : opts::builtin_presets())
        if (p.id == id)
            return p.opts;
    ADD_FAILURE() << "no preset " << id;
    return opts::default_opts();
}

// A photo large enough for every resampling path, one stored sideways (EXIF 6) with an
// Adobe-RGB-like profile that is converted to sRGB, and a picture with varying alpha.
void write_sources(const fs::path& root, const fs::path& logo) {
    fs::create_directories(root);
    testkit::write_file(root / "photo.jpg",
                        testkit::write_jpeg(testkit::photo_like(2400, 1600, 21), {.quality = 90}));
    testkit::JpegOptions turned;
    turned.exif = testkit::make_exif(testkit::ByteOrder::Big, 6);
    turned.icc = testkit::adobe_rgb_like_profile();
    testkit::write_file(root / "sideways.jpg",
                        testkit::write_jpeg(testkit::photo_like(1700, 1300, 22), turned));
    testkit::write_file(root / "alpha.png", testkit::write_png(testkit::photo_like(
                                                1500, 1000, 23, testkit::Alpha::Varying)));
    testkit::write_file(
        logo, testkit::write_png(testkit::distinct_pixels(120, 80, testkit::Alpha::Varying)));
}

// Crop, adjust and a tiled, half-transparent logo on top of the default preset.
opts::Opts edited(const fs::path& logo) {
    opts::Opts o = opts::default_opts();
    o.crop.on = true;
    o.crop.w = 3.0;
    o.crop.h = 2.0;
    o.crop.fx = 0.3;
    o.resize.mode = opts::ResizeMode::Long;
    o.resize.w = 1333;
    o.resize.pad = false;
    o.adjust.on = true;
    o.adjust.brightness = 7.0F;
    o.adjust.contrast = -11.0F;
    o.adjust.saturation = 13.0F;
    o.adjust.sharpen = 35.0F;
    o.logo.on = true;
    o.logo.kind = opts::LogoKind::Image;
    o.logo.path = logo.string();
    o.logo.pos = 5;
    o.logo.size = 17.0F;
    o.logo.opacity = 50.0F;
    o.logo.tile = true;
    o.out.format = opts::OutFormat::Png;
    o.out.slug = false;
    return o;
}

// Digest of every output file, by "<preset>/<file name>".
std::map<std::string, std::uint64_t> run_presets(unsigned threads) {
    TempDir dir;
    const fs::path src = dir / "src";
    const fs::path logo = dir / "logo.png";
    write_sources(src, logo);
    std::vector<ImageItem> items;
    std::uint32_t id = 0;
    for (const char* name : {"photo.jpg", "sideways.jpg", "alpha.png"})
        items.push_back(ImageItem{src / name, src, id++});

    const std::map<std::string, opts::Opts> presets = {
        {"woo", preset("woo")},           {"banner", preset("banner")}, {"zalo", preset("zalo")},
        {"facebook", preset("facebook")}, {"edited", edited(logo)},
    };
    std::map<std::string, std::uint64_t> out;
    for (const auto& [name, o] : presets) {
        BatchJob job;
        job.items = items;
        job.opts = o;
        job.dest = Dest{DestMode::Folder, "", (dir / ("out-" + name)).string()};
        job.threads = threads;
        std::vector<ItemResult> results;
        auto sum = run_batch(job, [&](std::vector<ItemResult>&& rs, const BatchSummary&) {
            for (auto& r : rs)
                results.push_back(std::move(r));
        });
        EXPECT_TRUE(sum.has_value()) << name;
        EXPECT_EQ(results.size(), items.size()) << name;
        for (const auto& r : results) {
            EXPECT_TRUE(r.ok) << name << " " << r.err;
            if (r.ok)
                out[name + "/" + r.out_path.filename().string()] =
                    fnv1a(testkit::read_file_bytes(r.out_path));
        }
    }
    return out;
}

const std::map<std::string, std::uint64_t> kRecorded = {
    {"banner/alpha.webp", 0x3abbd8b5eb9bf20cULL},
    {"banner/photo.webp", 0x52fa093e3265b374ULL},
    {"banner/sideways.webp", 0xc72cc0cbde0ef029ULL},
    {"edited/alpha.png", 0x41e80062912eb53bULL},
    {"edited/photo.png", 0x89d19c532ccd2ecfULL},
    {"edited/sideways.png", 0xcea4948bc54b6bc4ULL},
    {"facebook/alpha.jpg", 0xa4438ef3d01f60b5ULL},
    {"facebook/photo.jpg", 0xc8a05adb7d9ecfbeULL},
    {"facebook/sideways.jpg", 0xaf7ab3f53fb7db26ULL},
    {"woo/alpha.webp", 0x7ed01655aff58f75ULL},
    {"woo/photo.webp", 0x0875235b6d781c68ULL},
    {"woo/sideways.webp", 0xa01013ef16ad5d64ULL},
    {"zalo/alpha.jpg", 0xebfb2887b54d5709ULL},
    {"zalo/photo.jpg", 0x6941298bcbb6b89cULL},
    {"zalo/sideways.jpg", 0x5a99dcedc6adfbe4ULL},
};

// The colour conversion of the sideways photo's profile runs 16-lane code on processors with
// AVX-512 (byte and word permutes) and 8-lane code on others, which may round a channel the
// other way (both stay within one of lcms2). The digests above come from a processor with the
// 16-lane code; these were recorded from the same earlier build on one without it.
const std::map<std::string, std::uint64_t> kRecordedWithoutWideColour = {
    {"banner/sideways.webp", 0xfc7884a7f3474553ULL},
    {"edited/sideways.png", 0xd812f868fd7e56afULL},
    {"facebook/sideways.jpg", 0x54fa4719ff1a0b34ULL},
    {"woo/sideways.webp", 0x5cb83ec4cd484176ULL},
    {"zalo/sideways.jpg", 0xd9f7ef02a227d58eULL},
};

bool runs_wide_colour_code() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

std::map<std::string, std::uint64_t> recorded_here() {
    std::map<std::string, std::uint64_t> want = kRecorded;
    if (!runs_wide_colour_code()) {
        for (const auto& [name, digest] : kRecordedWithoutWideColour)
            want[name] = digest;
    }
    return want;
}

// On a mismatch the digests are printed as table rows, for a change that alters outputs on
// purpose.
void expect_recorded(const std::map<std::string, std::uint64_t>& got) {
    static const std::map<std::string, std::uint64_t> want = recorded_here();
    EXPECT_EQ(got, want);
    if (got != want) {
        for (const auto& [name, digest] : got) {
            std::printf("        {\"%s\", 0x%016llxULL},\n", name.c_str(),
                        static_cast<unsigned long long>(digest));
        }
    }
}

// One worker per image, and more workers than images, so that idle workers may help.
TEST(OutputDigest, PresetsGiveTheRecordedBytes) {
    for (unsigned threads : {1U, 8U}) {
        SCOPED_TRACE(threads);
        expect_recorded(run_presets(threads));
    }
}

}  // namespace
}  // namespace mirvo::batch
