// Whole batches through the real decoders, edit steps and encoders on small generated files.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/batch/naming.h"
#include "app/batch/run.h"
#include "app/decode/decode.h"
#include "app/opts/presets.h"
#include "base/msg_keys.h"
#include "support/fixtures.h"
#include "support/peak_memory.h"

namespace mirvo::batch {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::TempDir;

// One generated input: the name it gets on disk and the exact bytes written, kept so that a test
// can later compare a source or a backup with them byte for byte.
struct Source {
    std::string name;
    Bytes bytes;
};

// A JPEG stored sideways (EXIF 6), a PNG with varying alpha, a WebP, an opaque GIF and a GIF
// with one transparent pixel.
std::vector<Source> sources() {
    testkit::JpegOptions jpeg;
    // Orientation 6 asks for a quarter turn on display, so the stored 64x48 picture should come
    // out as 48x64.
    jpeg.exif = testkit::make_exif(testkit::ByteOrder::Little, 6);
    testkit::TestImage clear_dot = testkit::solid(20, 16, 10, 200, 30);
    // Index 3 is the alpha byte. One zero there is enough for the same-format rule to pick PNG
    // instead of JPEG for this GIF.
    clear_dot.at(3, 3)[3] = 0;
    return {
        {"Ảnh Đẹp.jpg", testkit::write_jpeg(testkit::photo_like(64, 48, 1), jpeg)},
        {"alpha.png", testkit::write_png(testkit::photo_like(40, 30, 2, testkit::Alpha::Varying))},
        {"web.webp", testkit::write_webp(testkit::photo_like(50, 40, 3))},
        {"flat.gif", testkit::write_gif(testkit::solid(20, 16, 200, 10, 10))},
        {"dot.gif", testkit::write_gif(clear_dot)},
    };
}

// Writes each source straight under `root` and numbers the items from 0 in list order. The tests
// rely on id and list position being equal, as they look up job.items[id] and originals[id].
// `root` is also the root of each item, from which output and backup places are worked out.
std::vector<ImageItem> write_sources(const fs::path& root,
                                     const std::vector<Source>& list = sources()) {
    fs::create_directories(root);
    std::vector<ImageItem> items;
    std::uint32_t id = 0;
    for (const auto& s : list) {
        testkit::write_file(root / s.name, s.bytes);
        items.push_back(ImageItem{root / s.name, root, id++});
    }
    return items;
}

// Runs the job to its end and gathers the handed-over groups into one map by id, so the order in
// which workers finish does not matter. The checks are EXPECTs because gtest's fatal ASSERT macros
// only compile in functions that return void.
std::map<std::uint32_t, ItemResult> run_all(const BatchJob& job) {
    std::map<std::uint32_t, ItemResult> out;
    // The map needs no lock: run_batch calls back on the thread that called it.
    auto sum = run_batch(job, [&](std::vector<ItemResult>&& rs, const BatchSummary&) {
        for (auto& r : rs)
            out[r.id] = std::move(r);
    });
    EXPECT_TRUE(sum.has_value()) << sum.error().wire();
    if (sum.has_value()) {
        // Holds because these jobs are never cancelled; a stopped run counts fewer images than the
        // list has.
        EXPECT_EQ(sum->done + sum->failed, job.items.size());
    }
    return out;
}

TEST(PipelineRun, SubfolderOutputsAreDecodableAtThePlannedSize) {
    TempDir dir;
    BatchJob job;
    job.items = write_sources(dir.path());
    job.opts = opts::default_opts();  // box with white padding, WebP, slug names
    // Padding fills the box, so each output is exactly 32x24 whatever the shape of its source. The
    // upright 48x64 JPEG, for example, fits at 18x24 and is padded to a width of 32.
    job.opts.resize.w = 32;
    job.opts.resize.h = 24;
    job.threads = 3;
    const auto results = run_all(job);
    ASSERT_EQ(results.size(), job.items.size());
    // Slugs drop the diacritics, lower the case and turn the space into a dash: "Ảnh Đẹp" becomes
    // "anh-dep".
    const std::map<std::uint32_t, std::string> want_names = {
        {0, "anh-dep.webp"}, {1, "alpha.webp"}, {2, "web.webp"}, {3, "flat.webp"}, {4, "dot.webp"}};
    for (const auto& [id, r] : results) {
        SCOPED_TRACE(job.items[id].path.filename().string());
        ASSERT_TRUE(r.ok) << r.err;
        // `dest` keeps its default here, which puts the outputs in this subfolder of the item's
        // root.
        EXPECT_EQ(r.out_path, dir / "anh-da-xu-ly" / want_names.at(id));
        EXPECT_EQ(r.in_bytes, fs::file_size(job.items[id].path));
        const Bytes bytes = testkit::read_file_bytes(r.out_path);
        EXPECT_EQ(r.out_bytes, bytes.size());
        // Decoding the written file checks what is on disk, not just what the record claims.
        auto decoded = decode::decode_image(bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().wire();
        EXPECT_EQ(decoded->kind, decode::SourceKind::WebP);
        EXPECT_EQ(decoded->width, 32U);
        EXPECT_EQ(decoded->height, 24U);
        EXPECT_EQ(r.w, 32U);
        EXPECT_EQ(r.h, 24U);
        EXPECT_GT(r.quality, 0U);
    }
}

TEST(PipelineRun, SameFormatFollowsTheSourceAndItsTransparency) {
    TempDir dir;
    BatchJob job;
    job.items = write_sources(dir / "in");
    job.opts = opts::default_opts();
    // With resizing off, the output size comes from the source alone, which lets the end of the
    // test see the turn of the sideways JPEG.
    job.opts.resize.on = false;
    job.opts.out.format = opts::OutFormat::Same;
    // Without slugs the names keep their capitals and diacritics, so only the extension can differ
    // from the source.
    job.opts.out.slug = false;
    job.dest = Dest{DestMode::Folder, "", (dir / "out").string()};
    const auto results = run_all(job);
    const std::map<std::uint32_t, std::pair<std::string, decode::SourceKind>> want = {
        {0, {"Ảnh Đẹp.jpg", decode::SourceKind::Jpeg}},
        {1, {"alpha.png", decode::SourceKind::Png}},
        {2, {"web.webp", decode::SourceKind::WebP}},
        {3, {"flat.jpg", decode::SourceKind::Jpeg}},  // opaque GIF
        {4, {"dot.png", decode::SourceKind::Png}},    // GIF with a transparent pixel
    };
    // Walks the expected entries, not the results, so a missing record makes at() throw and fails
    // the test.
    for (const auto& [id, w] : want) {
        SCOPED_TRACE(w.first);
        const ItemResult& r = results.at(id);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.out_path, dir / "out" / w.first);
        auto decoded = decode::decode_image(testkit::read_file_bytes(r.out_path));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->kind, w.second);
    }
    // The sideways JPEG came out upright.
    EXPECT_EQ(results.at(0).w, 48U);
    EXPECT_EQ(results.at(0).h, 64U);
}

TEST(PipelineRun, OverwriteReplacesStillImagesAfterBackupsAndLeavesTheRest) {
    // Besides the GIFs, a BMP (the next kind the mode cannot write back), and an animated WebP
    // and an animated PNG: kinds the mode writes back, but their frames would be lost.
    auto originals = sources();
    originals.push_back({"still.bmp", testkit::write_bmp(testkit::photo_like(20, 10, 5))});
    const testkit::TestImage frame_a = testkit::photo_like(24, 20, 6);
    const testkit::TestImage frame_b = testkit::photo_like(24, 20, 7);
    originals.push_back({"moving.webp", testkit::write_animated_webp({frame_a, frame_b})});
    originals.push_back({"moving.png", testkit::write_png(frame_a, {.animated = true})});
    TempDir dir;
    BatchJob job;
    // Ids follow the list: 0 to 2 are the JPEG, the PNG and the still WebP, 3 and 4 the GIFs, 5
    // the BMP, 6 and 7 the animated files.
    job.items = write_sources(dir.path(), originals);
    job.opts = opts::default_opts();
    job.opts.resize.w = 16;
    job.opts.resize.h = 16;
    job.opts.out.format = opts::OutFormat::Png;  // ignored: overwrite keeps each source's format
    job.dest.mode = DestMode::Overwrite;
    job.threads = 2;
    const auto results = run_all(job);
    for (std::uint32_t id = 0; id < originals.size(); ++id) {
        SCOPED_TRACE(originals[id].name);
        const ItemResult& r = results.at(id);
        const fs::path src = job.items[id].path;
        const fs::path backup = dir / std::string(kBackupFolder) / originals[id].name;
        // From id 3 on, each source is one the mode refuses. A refusal leaves no trace: the source
        // keeps its bytes and no backup appears.
        if (id >= 3) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.err.wire(), kImgErrOverKind);
            EXPECT_EQ(testkit::read_file_bytes(src), originals[id].bytes);
            EXPECT_FALSE(fs::exists(backup));
            continue;
        }
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.out_path, src);
        // The backup must hold the bytes from before the run, since `src` itself now holds the
        // resized image.
        EXPECT_EQ(testkit::read_file_bytes(backup), originals[id].bytes);
        auto decoded = decode::decode_image(testkit::read_file_bytes(src));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->kind, id == 0   ? decode::SourceKind::Jpeg
                                 : id == 1 ? decode::SourceKind::Png
                                           : decode::SourceKind::WebP);
        // Shows that the file was really rewritten: the three sources were 64, 40 and 50 pixels
        // wide as stored.
        EXPECT_EQ(decoded->width, 16U);
    }
}

TEST(PipelineRun, OverwriteBackupsKeepTheSourceNameBytes) {
    // Linux names are bytes: names that are not UTF-8 (Latin-1 here) keep every byte in the
    // backup, in the stem, the extension and the folder.
    const char* const names[] = {"caf\xe9.png", "\xff\xfe.png", "shot.p\xe9ng", "d\xe9j\xe0/a.png"};
    for (const char* name : names) {
        // PrintToString escapes bytes that are not printable text, so the trace of a failure stays
        // readable.
        SCOPED_TRACE(::testing::PrintToString(std::string(name)));
        TempDir dir;
        const fs::path src = dir / name;
        // Needed for the last name, which has a folder part; for the others the parent is the test
        // folder itself.
        fs::create_directories(src.parent_path());
        const Bytes original = testkit::write_png(testkit::photo_like(20, 10, 4));
        testkit::write_file(src, original);
        BatchJob job;
        job.items = {ImageItem{src, dir.path(), 0}};
        job.opts = opts::default_opts();
        job.opts.resize.w = 8;
        job.opts.resize.h = 8;
        job.dest.mode = DestMode::Overwrite;
        const auto results = run_all(job);
        ASSERT_TRUE(results.at(0).ok) << results.at(0).err;
        // The path below the item's root is repeated under the backup folder, so the last name
        // needs its Latin-1 folder there too, with the same bytes.
        const fs::path backup = dir / std::string(kBackupFolder) / name;
        EXPECT_TRUE(fs::is_regular_file(backup));
        EXPECT_EQ(testkit::read_file_bytes(backup), original);
    }
}

TEST(PipelineRun, PngChunksClaimingGigabytesFailAloneAndCheaply) {
    // Each of these small files has a chunk whose length field says 0x7FFFFFFF. Right after the
    // header the probe sees it; behind a real text chunk only the decoder does; after the image
    // data it only ends what is read.
    const testkit::TestImage img = testkit::photo_like(24, 18, 7);
    struct Case {
        std::string name;
        Bytes bytes;
        std::string want;  // empty: done
    };
    const std::string broken(kImgErrBroken);
    const std::vector<Case> cases = {
        {"text.png", testkit::png_with_claim(img, "tEXt", testkit::ClaimAt::AfterHeader), broken},
        {"ztxt-late.png", testkit::png_with_claim(img, "zTXt", testkit::ClaimAt::BehindText), broken},
        {"itxt-late.png", testkit::png_with_claim(img, "iTXt", testkit::ClaimAt::BehindText), broken},
        {"text-late.png", testkit::png_with_claim(img, "tEXt", testkit::ClaimAt::BehindText), broken},
        {"tail.png", testkit::png_with_claim(img, "tEXt", testkit::ClaimAt::AfterImageData), ""},
        {"good.png", testkit::write_png(img), ""},
    };
    TempDir dir;
    BatchJob job;
    for (std::uint32_t id = 0; id < cases.size(); ++id) {
        // With files under 4 KB, a rise of gigabytes would have to come from believing a claimed
        // length.
        ASSERT_LT(cases[id].bytes.size(), 4096U) << cases[id].name;
        testkit::write_file(dir / cases[id].name, cases[id].bytes);
        job.items.push_back(ImageItem{dir / cases[id].name, dir.path(), id});
    }
    job.opts = opts::default_opts();
    job.opts.resize.w = 12;
    job.opts.resize.h = 9;
    job.threads = 2;
    std::map<std::uint32_t, ItemResult> results;
    // Measured across the whole batch with two workers, so claims read at the same time would add
    // up.
    const auto rise = testkit::peak_memory_rise([&] { results = run_all(job); });
    for (std::uint32_t id = 0; id < cases.size(); ++id) {
        SCOPED_TRACE(cases[id].name);
        const ItemResult& r = results.at(id);
        EXPECT_EQ(r.ok, cases[id].want.empty());
        // An image that is done has an empty error text, so this one comparison serves both
        // outcomes.
        EXPECT_EQ(r.err.wire(), cases[id].want);
    }
    // Each claim cost 2 GB when libpng read it.
    ASSERT_TRUE(rise.has_value());
    // The limit is 128 MiB, or 134,217,728 bytes. It leaves room for the normal buffers of the
    // batch, yet is only about a sixteenth of one claim of 2,147,483,647 bytes.
    EXPECT_LT(*rise, 128ULL << 20);
}

}  // namespace
}  // namespace mirvo::batch
