/*
 * Runs the thumbnail, source view and preview commands on image files written to a temporary
 * folder, decodes the reply bytes and checks sizes, formats, error keys, memory use and caching.
 * The Pictures fixture works on the same image list and source cache as the commands, so it
 * empties both around each test. A thumbnail reply is two sizes followed by a WebP; a preview
 * reply packs a JSON text and two pictures, which parse_preview takes apart. The tests on
 * superseding and caching compare process-wide counters with values read beforehand. The last two
 * tests check the size rules without any file.
 */
#include "app/commands/picture_cmds.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/batch/budget.h"
#include "app/batch/image_list.h"
#include "app/commands/source_cache.h"
#include "app/commands/tasks.h"
#include "app/decode/decode.h"
#include "app/draw/resize.h"
#include "app/draw/steps.h"
#include "app/encode/encode.h"
#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "base/file_io.h"
#include "fake_host.h"
#include "support/fixtures.h"
#include "support/peak_memory.h"

namespace mirvo::commands {
namespace {

namespace fs = std::filesystem;
using test::Bench;
using test::text_of;
using testkit::Bytes;
using testkit::TestImage;

// ---- fixtures and reply readers ------------------------------------------------------------

// Red on the left half, blue on the right: shows which way a picture was turned.
TestImage two_halves(std::uint32_t w, std::uint32_t h) {
    TestImage img = testkit::solid(w, h, 220, 20, 20);
    for (std::uint32_t y = 0; y < h; ++y) {
        // The border is at w / 2 rounded down: with w = 261, columns 0 to 129 stay red and 130 to
        // 260 turn blue. The alpha byte is left as solid() set it.
        for (std::uint32_t x = w / 2; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = 20;
            p[1] = 20;
            p[2] = 220;
        }
    }
    return img;
}

// Without an orientation no EXIF block is passed on, which is a different input from an
// orientation that says upright.
Bytes jpeg_of(const TestImage& img, std::optional<std::uint16_t> orientation = std::nullopt) {
    testkit::JpegOptions jo;
    jo.quality = 85;
    if (orientation)
        jo.exif = testkit::make_exif(testkit::ByteOrder::Little, orientation);
    return testkit::write_jpeg(img, jo);
}

std::uint32_t u32le_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Widening each byte first keeps the shift by 24 in unsigned arithmetic; a plain byte would be
    // promoted to a signed int. Bytes 70 17 00 00 (hex) give 0x1770 = 6000. The caller must make
    // sure that four bytes exist from `at` on.
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

decode::DecodedImage decoded(std::span<const std::uint8_t> file) {
    auto r = decode::decode_image(file);
    // The streamed text is evaluated just when the check fails, so error() is not called on a good
    // result.
    EXPECT_TRUE(r.has_value()) << r.error().wire();
    // A failed decode is recorded and gives an empty picture, so the caller can go on to its other
    // checks.
    return r.has_value() ? std::move(*r) : decode::DecodedImage{};
}

// A preview reply taken apart.
struct PreviewReply {
    std::string json_text;
    OrderedJson info;
    Bytes after;
    Bytes before;
};

// Layout: a 4-byte little-endian length n, n bytes of JSON, the result picture, then the before
// picture. The JSON field "after" gives the length of the result, and the before picture is
// whatever remains. With n = 100 and after = 5000 the result takes bytes 104 to 5103 and the
// before picture starts at 5104.
PreviewReply parse_preview(const std::vector<std::uint8_t>& b) {
    PreviewReply p;
    EXPECT_GE(b.size(), 4u);
    // EXPECT_GE records a failure without leaving the function; this return keeps u32le_at from
    // reading past a short reply.
    if (b.size() < 4)
        return p;
    const std::uint32_t n = u32le_at(b, 0);
    EXPECT_LE(4 + std::size_t{n}, b.size());
    p.json_text.assign(b.begin() + 4, b.begin() + 4 + n);
    // Parsed as OrderedJson because PreviewReplyLayout checks the order in which the keys stand in
    // the text.
    p.info = OrderedJson::parse(p.json_text);
    const std::size_t after = p.info.at("after").get<std::size_t>();
    EXPECT_LE(4 + n + after, b.size());
    p.after.assign(b.begin() + 4 + n, b.begin() + static_cast<std::ptrdiff_t>(4 + n + after));
    p.before.assign(b.begin() + static_cast<std::ptrdiff_t>(4 + n + after), b.end());
    return p;
}

// Waits until `done` holds (the body of a task has reached a point), failing after 20 s.
void wait_for(const std::function<bool()>& done) {
    // ASSERT_TRUE leaves just this helper. After a timeout the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(testkit::wait_for(done)) << "timed out";
}

// Each test starts with an empty image list, an empty cache and its own files.
class Pictures : public ::testing::Test {
protected:
    // The list and the cache are global to the process, so entries of an earlier test would
    // otherwise shift the ids or serve a decode.
    void SetUp() override {
        batch::image_list().reset_for_testing();
        source_cache().clear();
    }
    void TearDown() override {
        batch::image_list().reset_for_testing();
        source_cache().clear();
    }

    // Writes the file and adds it to the list; returns its id.
    std::uint32_t add(const std::string& name, std::span<const std::uint8_t> bytes) {
        const fs::path path = dir_ / name;
        testkit::write_file(path, bytes);
        return add_path(path);
    }
    // Writes the entry straight into the list without going through img_add, so tests can list
    // what that command would not take as it is, such as a folder or a file that is no image. It
    // has to keep items, keys and next_id in step by itself.
    std::uint32_t add_path(const fs::path& path) {
        return batch::image_list().with([&](batch::ImageListState& s) {
            // next_id holds the last id given out, hence the increment before use.
            const std::uint32_t id = ++s.next_id;
            s.items.push_back(batch::ImageItem{path, dir_.path(), id});
            s.keys.insert(path);
            return id;
        });
    }

    // Sends the options as JSON, so each preview also passes through the parsing that a call from
    // the page would.
    Reply preview(std::uint32_t id, const opts::Opts& o) {
        return bench_.call("img_preview", Json{{"id", id}, {"opts", opts::opts_to_json(o)}});
    }

    testkit::TempDir dir_;
    // Declared after dir_, so it is destroyed first, while the files its tasks may read still
    // exist.
    Bench bench_;
};

// ---- thumbnails and the source view --------------------------------------------------------

struct SizeCase {
    const char* name;
    std::uint32_t w, h;
    std::optional<std::uint16_t> orientation;
    bool png;
    // Sizes here and below are those of the upright picture: a photo stored as 4032x3024 with EXIF
    // 6 is expected as 3024x4032.
    std::uint32_t thumb_w, thumb_h;  // the thumbnail
    std::uint32_t src_w, src_h;      // the front of the thumbnail reply
    std::uint32_t view_w, view_h;    // the source view
};

TEST_F(Pictures, ThumbnailAndSourceViewSizes) {
    // The short side is scaled and rounded down, but not below 1. For 6000x4000 the thumbnail gets
    // 4000 * 260 / 6000 = 173 and the view 4000 * 1600 / 6000 = 1066. For 10000x20 the thumbnail
    // would get 0.52, which becomes 1. At 261x100 the height drops to 99, one pixel past the bound
    // being enough to scale.
    const SizeCase cases[] = {
        {"landscape photo", 6000, 4000, std::nullopt, false, 260, 173, 6000, 4000, 1600, 1066},
        {"turned by EXIF 6", 4032, 3024, 6, false, 195, 260, 3024, 4032, 1200, 1600},
        {"turned by EXIF 8", 4032, 3024, 8, false, 195, 260, 3024, 4032, 1200, 1600},
        {"upright EXIF 3", 600, 400, 3, false, 260, 173, 600, 400, 600, 400},
        {"panorama", 10000, 20, std::nullopt, false, 260, 1, 10000, 20, 1600, 3},
        {"small, never enlarged", 200, 100, std::nullopt, true, 200, 100, 200, 100, 200, 100},
        {"on the thumbnail bound", 260, 100, std::nullopt, true, 260, 100, 260, 100, 260, 100},
        {"one past it", 261, 100, std::nullopt, true, 260, 99, 261, 100, 261, 100},
        {"one past the view bound", 50, 1601, std::nullopt, true, 8, 260, 50, 1601, 49, 1600},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TestImage img = two_halves(c.w, c.h);
        const std::uint32_t id = add(std::string(c.name) + (c.png ? ".png" : ".jpg"),
                                     c.png ? testkit::write_png(img) : jpeg_of(img, c.orientation));

        const Reply thumb = bench_.call("img_thumb", Json{{"id", id}});
        ASSERT_TRUE(thumb.ok) << thumb.error;
        ASSERT_EQ(thumb.answer.kind, Answer::Kind::Bytes);
        const auto& b = thumb.answer.bytes;
        // The two sizes take 8 bytes and the WebP follows them, so anything that long or shorter
        // holds no picture.
        ASSERT_GT(b.size(), 8u);
        EXPECT_EQ(u32le_at(b, 0), c.src_w);
        EXPECT_EQ(u32le_at(b, 4), c.src_h);
        const decode::DecodedImage t = decoded(std::span<const std::uint8_t>(b).subspan(8));
        EXPECT_EQ(t.kind, decode::SourceKind::WebP);
        EXPECT_EQ(t.width, c.thumb_w);
        EXPECT_EQ(t.height, c.thumb_h);
        // The pixels are already upright, so an orientation tag left in the file would make a
        // viewer turn them a second time.
        EXPECT_FALSE(t.icc.has_value());
        EXPECT_FALSE(t.exif.has_value());

        const Reply view = bench_.call("img_original", Json{{"id", id}});
        ASSERT_TRUE(view.ok) << view.error;
        // The source view has no sizes in front; the WebP starts at byte 0.
        const decode::DecodedImage v = decoded(view.answer.bytes);
        EXPECT_EQ(v.kind, decode::SourceKind::WebP);
        EXPECT_EQ(v.width, c.view_w);
        EXPECT_EQ(v.height, c.view_h);
    }
}

TEST_F(Pictures, ThumbnailsAreTurnedUprightNotMirrored) {
    // EXIF 6: the stored left side (red) is the top of the upright picture; EXIF 8: the bottom.
    for (const std::uint16_t o : {std::uint16_t{6}, std::uint16_t{8}}) {
        SCOPED_TRACE(o);
        const std::uint32_t id =
            add("turn" + std::to_string(o) + ".jpg", jpeg_of(two_halves(4032, 3024), o));
        const Reply r = bench_.call("img_thumb", Json{{"id", id}});
        ASSERT_TRUE(r.ok) << r.error;
        const decode::DecodedImage t =
            decoded(std::span<const std::uint8_t>(r.answer.bytes).subspan(8));
        // 4032x3024 turned upright is 3024x4032, and 3024 * 260 / 4032 = 195. The pixel offsets
        // below rely on this width.
        ASSERT_EQ(t.width, 195u);
        // Samples column 97, the middle of 195, at row 10 and at row 250 of 260, four bytes per
        // pixel. Both points are far from the colour border near row 130.
        const std::uint8_t* top = t.pixels.data() + (10 * t.width + 97) * 4;
        const std::uint8_t* bottom = t.pixels.data() + ((t.height - 10) * t.width + 97) * 4;
        const std::uint8_t* red = o == 6 ? top : bottom;
        const std::uint8_t* blue = o == 6 ? bottom : top;
        // The limits are loose because the colours 220 and 20 have gone through lossy JPEG,
        // scaling and lossy WebP.
        EXPECT_GT(red[0], 150);
        EXPECT_LT(red[2], 80);
        EXPECT_GT(blue[2], 150);
        EXPECT_LT(blue[0], 80);
    }
}

TEST_F(Pictures, ThumbnailsRunLoweredOnAThreadThatEndsAfterThem) {
    const fs::path path = dir_ / "t.jpg";
    testkit::write_file(path, jpeg_of(two_halves(640, 480)));
    // Idle threads would wait 30 s for work: a thread that is gone at once was retired.
    TaskPool pool(std::chrono::seconds(30));
    errno = 0;
    // On Linux the nice value belongs to a thread and is inherited by the threads it starts, so
    // the workers are expected to begin with this one.
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // Low runs first. Its worker must be gone before Normal is submitted, so that the second round
    // starts on a fresh thread and not on a lowered one.
    for (const Priority p : {Priority::Low, Priority::Normal}) {
        SCOPED_TRACE(p == Priority::Low ? "low" : "normal");
        std::promise<int> nice;
        ASSERT_TRUE(pool.submit([&] {
            // Runs on the pool thread and then reads that thread's nice value, which shows what
            // decode_fit left behind. The captures are by reference; waiting on the future below
            // keeps them alive until the value is set.
            auto fit = decode_fit(path, kThumbSide, p);
            EXPECT_TRUE(fit.has_value());
            errno = 0;
            nice.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
        }));
        const int after = nice.get_future().get();
        if (p == Priority::Low) {
            // Low raises the nice value to at least 10 but does not bring down one that is already
            // higher: starting from 0 it gives 10, starting from 15 it stays 15.
            EXPECT_EQ(after, std::max(own, 10));
            // An ordinary process may in general not lower a nice value again, so a lowered thread
            // is retired and not reused. The count has to reach 0 well within the 30 s idle time.
            wait_for([&] { return pool.threads() == 0; });
        } else {
            EXPECT_EQ(after, own);
            // Leaves time for a wrong retirement to show before the count is read; the unlowered
            // thread must still be waiting for work.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(pool.threads(), 1u);
        }
    }
}

TEST_F(Pictures, AnIdWithAFractionIsAnArgumentError) {
    // The fraction must not be cut off: 1.5 is an error and not a request for image 1.
    const Reply r = bench_.call("img_thumb", Json{{"id", 1.5}});
    EXPECT_TRUE(text_of(r).starts_with("!invalid args `id` for command `img_thumb`: ")) << r.error;
}

TEST_F(Pictures, FailuresAnswerTheirKeysAndGiveTheMemoryBack) {
    const Bytes good = jpeg_of(testkit::photo_like(320, 240, 6));
    // Cut inside the scan data: the header still reads.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 4));
    const std::uint32_t cut_id = add("cut.jpg", cut);
    const std::uint32_t empty_id = add("empty.jpg", Bytes{});
    const std::uint32_t text_id = add("text.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const std::uint32_t gone_id = add("gone.jpg", good);
    // The entry stays in the list while its file is gone, so the failure comes from opening the
    // file and not from looking up the id.
    fs::remove(dir_ / "gone.jpg");
    fs::create_directory(dir_ / "folder.jpg");
    // Goes in through add_path, because img_add would walk into the folder and not list it as an
    // image.
    const std::uint32_t folder_id = add_path(dir_ / "folder.jpg");

    struct Case {
        const char* name;
        std::uint32_t id;
        std::string key;
    };
    // An id that is not listed and a file that has disappeared answer with the same key. For the
    // folder the expected key is worked out from EISDIR, the error Linux gives for reading a
    // directory.
    const Case cases[] = {
        {"not in the list", 4242, "img.err.not_found"},
        {"truncated JPEG", cut_id, "img.err.cut"},
        {"empty file", empty_id, "img.err.broken"},
        {"not an image", text_id, "img.err.unsupported"},
        {"file removed after adding", gone_id, "img.err.not_found"},
        {"a folder", folder_id, map_io_error(EISDIR).wire()},
    };
    const opts::Opts o = opts::default_opts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three commands must agree on the key. The budget check after them shows that the
        // failed calls gave back what they had reserved.
        EXPECT_EQ(text_of(bench_.call("img_thumb", Json{{"id", c.id}})), "!" + c.key);
        EXPECT_EQ(text_of(bench_.call("img_original", Json{{"id", c.id}})), "!" + c.key);
        EXPECT_EQ(text_of(preview(c.id, o)), "!" + c.key);
        EXPECT_EQ(batch::memory_budget().used(), 0u);
    }
}

TEST_F(Pictures, PngChunksClaimingGigabytesAnswerCheaply) {
    // Small files whose chunk says 0x7FFFFFFF bytes: right after the header (the probe sees it),
    // behind a real text chunk (only the decoder does) or after the image data (not read).
    const TestImage img = two_halves(40, 30);
    struct Case {
        const char* name;
        std::uint32_t id;
        bool ok;
    };
    // The same claim is placed where different code meets it. Behind the image data it does no
    // harm, so that file must still be shown as a normal picture.
    const Case cases[] = {
        {"tEXt after the header", add("text.png", testkit::png_with_claim(img, "tEXt", testkit::ClaimAt::AfterHeader)), false},
        {"tEXt behind text", add("text-late.png", testkit::png_with_claim(img, "tEXt", testkit::ClaimAt::BehindText)), false},
        {"zTXt behind text", add("ztxt-late.png", testkit::png_with_claim(img, "zTXt", testkit::ClaimAt::BehindText)), false},
        {"iTXt behind text", add("itxt-late.png", testkit::png_with_claim(img, "iTXt", testkit::ClaimAt::BehindText)), false},
        {"tEXt after the image", add("tail.png", testkit::png_with_claim(img, "tEXt", testkit::ClaimAt::AfterImageData)), true},
    };
    const opts::Opts o = opts::default_opts();
    // The measurement spans the thumbnails, views and previews of all five files, so one claim
    // that is really allocated is enough to break the limit at the end.
    const auto rise = testkit::peak_memory_rise([&] {
        // The grid asks for several thumbnails at once.
        std::vector<std::shared_ptr<std::optional<Reply>>> thumbs;
        // start() does not wait, so the five requests can overlap and their memory would add up.
        for (const Case& c : cases)
            thumbs.push_back(bench_.start("img_thumb", Json{{"id", c.id}}));
        // Inside the lambda ASSERT_TRUE returns from the lambda alone; the checks after it still
        // run.
        ASSERT_TRUE(bench_.host.pump_until([&] {
            return std::all_of(thumbs.begin(), thumbs.end(),
                               [](const auto& t) { return t->has_value(); });
        }));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            // The replies were started in table order, so index i matches cases[i]. The first star
            // opens the shared cell and the second the optional, which has been filled since the
            // pump ended.
            const Reply& thumb = **thumbs[i];
            const Reply view = bench_.call("img_original", Json{{"id", c.id}});
            const Reply shown = preview(c.id, o);
            if (!c.ok) {
                EXPECT_EQ(text_of(thumb), "!img.err.broken");
                EXPECT_EQ(text_of(view), "!img.err.broken");
                EXPECT_EQ(text_of(shown), "!img.err.broken");
                continue;
            }
            ASSERT_TRUE(thumb.ok) << thumb.error;
            EXPECT_EQ(u32le_at(thumb.answer.bytes, 0), 40U);
            EXPECT_TRUE(view.ok) << view.error;
            EXPECT_TRUE(shown.ok) << shown.error;
        }
    });
    EXPECT_EQ(batch::memory_budget().used(), 0u);
    // Each claim cost 2 GB when libpng read it.
    ASSERT_TRUE(rise.has_value());
    // 128 << 20 is 134217728 bytes, a small part of the 2147483647 that a single chunk claims.
    EXPECT_LT(*rise, 128ULL << 20);
}

// ---- preview -------------------------------------------------------------------------------

TEST_F(Pictures, PreviewReplyLayout) {
    const Bytes file = jpeg_of(two_halves(6000, 4000));
    const std::uint32_t id = add("big.jpg", file);
    opts::Opts o = opts::default_opts();
    // The long side becomes 2000, so the height is 4000 * 2000 / 6000 = 1333 after rounding down.
    o.resize.mode = opts::ResizeMode::Long;
    o.resize.w = 2000;
    o.resize.pad = false;
    const Reply r = preview(id, o);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.answer.kind, Answer::Kind::Bytes);
    const auto& bytes = r.answer.bytes;
    const PreviewReply p = parse_preview(bytes);

    // Keys in byte order, compact text.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.info.items())
        keys.push_back(k);
    // The keys are compared in the order of the text, so a new field has to be put in its sorted
    // place here as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"after", "ext", "h", "outBytes", "quality",
                                              "srcBytes", "srcH", "srcW", "w"}));
    // Neither the numbers nor the extension contain a blank, so any blank found would come from
    // formatting.
    EXPECT_EQ(p.json_text.find(' '), std::string::npos);
    EXPECT_EQ(p.info["ext"], "webp");
    EXPECT_EQ(p.info["w"], 2000);
    EXPECT_EQ(p.info["h"], 1333);
    EXPECT_EQ(p.info["srcW"], 6000);
    EXPECT_EQ(p.info["srcH"], 4000);
    EXPECT_EQ(p.info["srcBytes"], file.size());
    // With no size limit set, the quality reported is the one asked for.
    EXPECT_EQ(p.info["quality"], o.out.quality);
    EXPECT_EQ(p.info["outBytes"], p.info["after"]);
    // The four parts add up to the whole reply: nothing is padded or left over.
    EXPECT_EQ(4 + p.json_text.size() + p.after.size() + p.before.size(), bytes.size());

    const decode::DecodedImage after = decoded(p.after);
    EXPECT_EQ(after.kind, decode::SourceKind::WebP);
    EXPECT_EQ(after.width, 2000u);
    EXPECT_EQ(after.height, 1333u);
    const decode::DecodedImage before = decoded(p.before);
    EXPECT_EQ(before.kind, decode::SourceKind::WebP);
    // The before picture is held to 1600 on its long side, while the result above keeps its full
    // 2000.
    EXPECT_EQ(before.width, 1600u);
    EXPECT_EQ(before.height, 1066u);
}

TEST_F(Pictures, PreviewSourceSizeFollowsTheOrientationStep) {
    const std::uint32_t id = add("portrait.jpg", jpeg_of(two_halves(400, 300), 6));
    opts::Opts o = opts::default_opts();
    // With the resize off, the result has the size of the source as the steps see it, so "w" must
    // follow "srcW".
    o.resize.on = false;
    for (const bool orient : {true, false}) {
        SCOPED_TRACE(orient);
        o.orient.on = orient;
        const Reply r = preview(id, o);
        ASSERT_TRUE(r.ok) << r.error;
        const PreviewReply p = parse_preview(r.answer.bytes);
        // The file stores 400x300 with EXIF 6. With the step on the source counts as 300x400; with
        // it off the stored 400x300 is reported, and the before picture is left unturned too.
        EXPECT_EQ(p.info["srcW"], orient ? 300 : 400);
        EXPECT_EQ(p.info["srcH"], orient ? 400 : 300);
        EXPECT_EQ(p.info["w"], orient ? 300 : 400);
        const decode::DecodedImage before = decoded(p.before);
        EXPECT_EQ(before.width, orient ? 300u : 400u);
    }
}

TEST_F(Pictures, PreviewFormats) {
    TestImage clear = two_halves(40, 30);
    // A single pixel with alpha 0 is enough to decide the format: under "same" this GIF has to
    // become PNG, since JPEG has no transparency, while the opaque one becomes JPG.
    clear.at(3, 3)[3] = 0;
    const TestImage opaque = two_halves(40, 30);
    struct Case {
        const char* name;
        Bytes file;
        opts::OutFormat format;
        std::string ext;
        decode::SourceKind kind;
        bool lossless;
    };
    const Case cases[] = {
        {"same, opaque GIF", testkit::write_gif(opaque), opts::OutFormat::Same, "jpg",
         decode::SourceKind::Jpeg, false},
        {"same, GIF with a clear pixel", testkit::write_gif(clear), opts::OutFormat::Same, "png",
         decode::SourceKind::Png, true},
        {"same, JPEG", jpeg_of(opaque), opts::OutFormat::Same, "jpg", decode::SourceKind::Jpeg,
         false},
        {"same, PNG", testkit::write_png(opaque), opts::OutFormat::Same, "png",
         decode::SourceKind::Png, true},
        {"same, WebP", testkit::write_webp(opaque), opts::OutFormat::Same, "webp",
         decode::SourceKind::WebP, false},
        {"lossless WebP", jpeg_of(opaque), opts::OutFormat::WebpLossless, "webp",
         decode::SourceKind::WebP, true},
        {"JPG", testkit::write_png(opaque), opts::OutFormat::Jpg, "jpg", decode::SourceKind::Jpeg,
         false},
        {"PNG", jpeg_of(opaque), opts::OutFormat::Png, "png", decode::SourceKind::Png, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The names have no extension ("f0", "f1"), so the source format has to be recognised from
        // the bytes.
        const std::uint32_t id = add("f" + std::to_string(n++), c.file);
        opts::Opts o = opts::default_opts();
        o.resize.on = false;
        o.out.format = c.format;
        const Reply r = preview(id, o);
        ASSERT_TRUE(r.ok) << r.error;
        const PreviewReply p = parse_preview(r.answer.bytes);
        EXPECT_EQ(p.info["ext"], c.ext);
        // Quality 0 in the reply marks a lossless result: PNG and lossless WebP here.
        EXPECT_EQ(p.info["quality"] == 0, c.lossless);
        EXPECT_EQ(decoded(p.after).kind, c.kind);
        // The before picture is WebP whatever the format of the result.
        EXPECT_EQ(decoded(p.before).kind, decode::SourceKind::WebP);
    }
}

TEST_F(Pictures, PreviewRefusals) {
    const std::uint32_t id = add("p.jpg", jpeg_of(testkit::photo_like(300, 200, 3)));
    struct Case {
        const char* name;
        std::function<void(opts::Opts&)> change;
        std::string prefix;
    };
    // The first two errors come from the options and the encoder, the last from opening the logo.
    // Each text is a key, then a bar and the detail. With shrink off the picture may not be made
    // smaller to meet the 1 KB limit, so lowering the quality is the one way left, and it does not
    // suffice.
    const Case cases[] = {
        {"options the check refuses", [](opts::Opts& o) { o.crop.w = 0.0; }, "img.err.field|crop"},
        {"a size limit that cannot be met",
         [](opts::Opts& o) {
             o.out.format = opts::OutFormat::Jpg;
             o.out.limitOn = true;
             o.out.limitKb = 1;
             o.out.shrink = false;
         },
         "img.err.limit|"},
        {"a logo file that is missing",
         [](opts::Opts& o) {
             o.logo.on = true;
             o.logo.path = "/nonexistent/logo.png";
         },
         "img.err.logo_read|/nonexistent/logo.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opts::Opts o = opts::default_opts();
        c.change(o);
        const Reply r = preview(id, o);
        ASSERT_FALSE(r.ok);
        EXPECT_TRUE(r.error.starts_with(c.prefix)) << r.error;
        // The refusals happen at different stages, and whatever was reserved by then has to be
        // given back.
        EXPECT_EQ(batch::memory_budget().used(), 0u);
    }
}

// The result is what a run makes of the image, whichever way the preview gets there, and
// "before" is the geometry alone.
TEST_F(Pictures, PreviewImagesAreThoseOfTheRun) {
    const Bytes file = jpeg_of(testkit::photo_like(480, 360, 5), 6);
    const std::uint32_t id = add("run.jpg", file);
    // Alpha 128 makes the logo half transparent, so its pixels depend on the picture underneath
    // and drawing it at another stage would change the bytes.
    TestImage logo_img = testkit::solid(40, 20, 250, 250, 0, 128);
    testkit::write_file(dir_ / "logo.png", testkit::write_png(logo_img));

    struct Case {
        const char* name;
        std::function<void(opts::Opts&)> change;
    };
    // The cases vary where the edits stand relative to crop and resize. With edits behind the
    // geometry, the picture before them can serve both halves of the reply; with an edit in front
    // or in between, the result and the before picture part ways earlier.
    const Case cases[] = {
        {"woo: no edits", [](opts::Opts&) {}},
        {"adjust and logo after the geometry",
         [&](opts::Opts& o) {
             o.adjust.on = true;
             o.adjust.brightness = 30.0F;
             o.adjust.saturation = -40.0F;
             o.logo.on = true;
             o.logo.path = (dir_ / "logo.png").string();
         }},
        {"adjust before the crop",
         [](opts::Opts& o) {
             o.order = {"adjust", "crop", "resize", "logo"};
             o.adjust.on = true;
             o.adjust.sharpen = 60.0F;
             o.crop.on = true;
             o.crop.w = 1.0;
             o.crop.h = 1.0;
         }},
        {"edit between crop and resize, turning off",
         [](opts::Opts& o) {
             o.order = {"crop", "adjust", "resize", "logo"};
             o.orient.on = false;
             o.adjust.on = true;
             o.adjust.contrast = 25.0F;
             o.crop.on = true;
             o.crop.w = 16.0;
             o.crop.h = 9.0;
             o.resize.mode = opts::ResizeMode::Width;
             o.resize.w = 200;
             o.out.format = opts::OutFormat::Png;
         }},
        // The size limits below sit between what the asked quality gives and what the lowest
        // one does, so only a search that honours them lands on the run's bytes.
        {"no edits, WebP under a size limit",
         [](opts::Opts& o) {
             o.out.quality = 83;
             o.out.limitOn = true;
             o.out.limitKb = 7;
         }},
        {"no edits, JPG under a size limit",
         [](opts::Opts& o) {
             o.out.format = opts::OutFormat::Jpg;
             o.out.quality = 91;
             o.out.limitOn = true;
             o.out.limitKb = 11;
         }},
        {"an edit before the geometry, WebP under a size limit",
         [](opts::Opts& o) {
             o.order = {"adjust", "crop", "resize", "logo"};
             o.adjust.on = true;
             o.adjust.brightness = -17.0F;
             o.out.limitOn = true;
             o.out.limitKb = 7;
         }},
        // Lossless output is never held to the limit, in the run as in the preview.
        {"no edits, lossless WebP over a size limit",
         [](opts::Opts& o) {
             o.out.format = opts::OutFormat::WebpLossless;
             o.out.limitOn = true;
             o.out.limitKb = 7;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opts::Opts o = opts::default_opts();
        c.change(o);
        const Reply r = preview(id, o);
        ASSERT_TRUE(r.ok) << r.error;
        const PreviewReply p = parse_preview(r.answer.bytes);

        // Prepared for each case, also with the logo off, where it must still succeed; apply_steps
        // takes whatever pointer it yields.
        auto overlay = draw::prepare_overlay(o.logo);
        ASSERT_TRUE(overlay.has_value());
        // The reference starts from the file bytes and goes through decode, steps and encoder
        // directly, without the command or its caches.
        decode::DecodedImage run = decoded(file);
        ASSERT_TRUE(
            draw::apply_steps(run, o, overlay->get(), draw::GeometryOnly::No, never_cancelled())
                .has_value());
        // Formats other than these three fall through to lossy WebP. That fits the table above,
        // but a case with OutFormat::Same would need its own branch: for this JPEG source the
        // preview answers with a JPG.
        const auto format_of = [](opts::OutFormat f) {
            switch (f) {
                case opts::OutFormat::Png:
                    return encode::Format::Png;
                case opts::OutFormat::Jpg:
                    return encode::Format::Jpg;
                case opts::OutFormat::WebpLossless:
                    return encode::Format::WebpLossless;
                default:
                    return encode::Format::Webp;
            }
        };
        const encode::Format format = format_of(o.out.format);
        auto out = encode::encode_with_limit(std::move(run), o.out, format, never_cancelled());
        ASSERT_TRUE(out.has_value());
        // Compared byte for byte, so the same pixels, format and final quality are needed, not
        // just a similar picture.
        EXPECT_EQ(p.after, out->bytes);
        EXPECT_EQ(p.info["w"], out->width);
        EXPECT_EQ(p.info["h"], out->height);
        EXPECT_EQ(p.info["quality"], out->quality);
        if (o.out.limitOn) {
            // A limit of 7 means 7 * 1024 = 7168 bytes.
            const std::size_t limit = std::size_t{o.out.limitKb} * 1024;
            // Quality 0 is the lossless case: its result must really be larger than the limit, or
            // the case would not show that the limit is ignored. In the lossy cases the quality
            // must end up below the one asked for, which shows that the limit forced a search.
            if (out->quality == 0) {
                EXPECT_GT(p.after.size(), limit);
            } else {
                EXPECT_LE(p.after.size(), limit);
                EXPECT_LT(out->quality, o.out.quality);
            }
        }

        decode::DecodedImage geo = decoded(file);
        // GeometryOnly::Yes leaves the edits out, so no overlay is needed.
        ASSERT_TRUE(draw::apply_steps(geo, o, nullptr, draw::GeometryOnly::Yes, never_cancelled())
                        .has_value());
        auto before =
            encode::encode_webp(geo, kBeforeQuality, encode::WebpMode::Lossy, never_cancelled());
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(p.before, *before);
    }
}

TEST_F(Pictures, ANewerPreviewSupersedesAndTheSourceIsDecodedOnce) {
    const fs::path path = dir_ / "s.jpg";
    testkit::write_file(path, jpeg_of(testkit::photo_like(320, 240, 9)));
    const std::uint32_t id = add_path(path);
    const opts::Opts o = opts::default_opts();
    const Json args{{"id", id}, {"opts", opts::opts_to_json(o)}};
    // The counter runs on through the whole process, so the checks below use differences from this
    // value.
    const std::uint64_t reads = source_reads();

    // Both requests wait for the preview lock; the older one finds itself superseded.
    std::unique_lock hold(preview_lock());
    const std::uint64_t g0 = preview_generation();
    auto first = bench_.start("img_preview", args);
    // A changed generation shows that the first request has registered. Starting the second one
    // before that would leave open which of them is the newer.
    wait_for([&] { return preview_generation() != g0; });
    const std::uint64_t g1 = preview_generation();
    auto second = bench_.start("img_preview", args);
    wait_for([&] { return preview_generation() != g1; });
    // Must come before the pump: while the test holds the lock neither request can go on, and the
    // pump would run into its timeout.
    hold.unlock();
    ASSERT_TRUE(bench_.host.pump_until([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ(text_of(**first), "!img.err.cancelled");
    ASSERT_TRUE((*second)->ok) << (*second)->error;
    // One read for two requests: the superseded one gave up before it read the file.
    EXPECT_EQ(source_reads(), reads + 1);

    // The next preview of the same image uses the cached source.
    const Reply again = bench_.call("img_preview", args);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.answer.bytes, (*second)->answer.bytes);
    EXPECT_EQ(source_reads(), reads + 1);

    // A changed last-write time reads the file again.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
    ASSERT_TRUE(bench_.call("img_preview", args).ok);
    EXPECT_EQ(source_reads(), reads + 2);

    // Another image replaces the entry; coming back reads the first again.
    const std::uint32_t other = add("o.png", testkit::write_png(testkit::photo_like(50, 40)));
    ASSERT_TRUE(preview(other, o).ok);
    ASSERT_TRUE(bench_.call("img_preview", args).ok);
    // Two more reads than before, one for the other image and one for coming back, since the cache
    // holds one source at a time.
    EXPECT_EQ(source_reads(), reads + 4);

    // An emptied cache (an overwrite run, img_clear) decodes anew.
    source_cache().clear();
    ASSERT_TRUE(bench_.call("img_preview", args).ok);
    EXPECT_EQ(source_reads(), reads + 5);
}

// A request after another one of the same image may take the kept before picture; its reply is
// the one a request from nothing gives, whichever options changed in between.
TEST_F(Pictures, KeptBeforePictureGivesTheRepliesOfAFreshPreview) {
    const Bytes file = jpeg_of(testkit::photo_like(643, 419, 8), 6);
    const std::uint32_t id = add("kept.jpg", file);
    testkit::write_file(dir_ / "logo.png", testkit::write_png(testkit::solid(30, 14, 0, 90, 250, 200)));
    opts::Opts base = opts::default_opts();
    base.resize.w = 301;
    base.resize.h = 257;

    struct Case {
        const char* name;
        std::function<void(opts::Opts&)> change;
        bool keeps;  // whether the before picture of `base` serves the changed options
    };
    // What comes after the geometry (quality, format, limit, adjust, logo) leaves the before
    // picture valid. Whatever changes its pixels (resize, crop, step order around a crop,
    // orientation, colour profile, pad colour) requires a new one. A width of 302 in place of 301
    // already counts.
    const Case cases[] = {
        {"quality", [](opts::Opts& o) { o.out.quality = 37; }, true},
        {"format and a size limit",
         [](opts::Opts& o) {
             o.out.format = opts::OutFormat::Jpg;
             o.out.limitOn = true;
             o.out.limitKb = 9;
             o.out.shrink = true;
         },
         true},
        {"brightness", [](opts::Opts& o) { o.adjust.on = true; o.adjust.brightness = 33.0F; }, true},
        {"a logo",
         [&](opts::Opts& o) {
             o.logo.on = true;
             o.logo.path = (dir_ / "logo.png").string();
         },
         true},
        {"adjust moved before the resize",
         [](opts::Opts& o) {
             o.order = {"crop", "adjust", "resize", "logo"};
             o.adjust.on = true;
             o.adjust.contrast = -21.0F;
         },
         true},
        {"resize width one past", [](opts::Opts& o) { o.resize.w = 302; }, false},
        {"resize off", [](opts::Opts& o) { o.resize.on = false; }, false},
        {"crop on", [](opts::Opts& o) { o.crop.on = true; o.crop.w = 3.0; o.crop.h = 2.0; }, false},
        {"crop after the resize",
         [](opts::Opts& o) {
             o.order = {"resize", "adjust", "logo", "crop"};
             o.crop.on = true;
         },
         false},
        {"orientation step off", [](opts::Opts& o) { o.orient.on = false; }, false},
        {"profile kept", [](opts::Opts& o) { o.meta.color = opts::ColorMode::Keep; }, false},
        {"pad colour", [](opts::Opts& o) { o.resize.bg = "#102030"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opts::Opts changed = base;
        c.change(changed);

        // Emptying the cache first makes this the reference reply, with nothing left over from an
        // earlier case.
        source_cache().clear();
        const Reply fresh = preview(id, changed);

        // Emptied again so that the kept picture comes from `base` and not from the reference
        // request just made.
        source_cache().clear();
        ASSERT_TRUE(preview(id, base).ok);
        const std::optional<CachedBefore> kept = source_cache().before();
        ASSERT_TRUE(kept && kept->picture);
        const Reply next = preview(id, changed);

        // The reply must match the reference in outcome, error text and bytes, whether or not the
        // kept picture was used.
        ASSERT_EQ(next.ok, fresh.ok) << next.error << fresh.error;
        EXPECT_EQ(next.error, fresh.error);
        EXPECT_TRUE(next.answer.bytes == fresh.answer.bytes);
        const std::optional<CachedBefore> now = source_cache().before();
        ASSERT_TRUE(now && now->picture);
        // Compares the pointers, not the contents: equal bytes could not tell a reused picture
        // from one made anew with the same result.
        EXPECT_EQ(now->picture == kept->picture, c.keeps);
    }
}

// The last WebP result's colour conversion serves the next request whose result has the same
// pixels; after a size limit that shrank the picture it holds nothing of the smaller one. Each
// reply is the one a request from nothing gives.
TEST_F(Pictures, KeptConversionServesOnlyTheSamePixels) {
    const std::uint32_t id = add("conv.jpg", jpeg_of(testkit::photo_like(1201, 901, 8), 6));
    opts::Opts base = opts::default_opts();
    base.resize.w = 1101;
    base.resize.h = 803;
    // A limit of 1 KB with shrink on forces the result below its full size, which is the situation
    // where a conversion of the smaller picture could be kept by mistake.
    opts::Opts shrinking = base;
    shrinking.out.limitOn = true;
    shrinking.out.limitKb = 1;
    shrinking.out.shrink = true;
    opts::Opts other_quality = base;
    other_quality.out.quality = 37;
    opts::Opts brighter = base;
    brighter.adjust.on = true;
    brighter.adjust.brightness = 13.0F;

    struct Case {
        const char* name;
        const opts::Opts* first;
        const opts::Opts* next;
        bool kept;  // whether the next request takes the first one's conversion
    };
    // Quality and limit do not touch the full-size pixels, so the conversion carries over in the
    // first three cases, even when the first request ended with a smaller picture. Brightness
    // changes the pixels and calls for a new conversion.
    const Case cases[] = {
        {"another quality", &base, &other_quality, true},
        {"a limit that shrinks", &base, &shrinking, true},
        {"after a limit that shrank", &shrinking, &other_quality, true},
        {"other pixels", &base, &brighter, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source_cache().clear();
        const Reply fresh = preview(id, *c.next);
        ASSERT_TRUE(fresh.ok) << fresh.error;

        source_cache().clear();
        ASSERT_TRUE(preview(id, *c.first).ok);
        // Taking the conversion removes it from the cache, so it has to be put back below, or the
        // next request would find nothing to reuse.
        std::optional<CachedConversion> kept = source_cache().take_conversion();
        // This copy is made before `kept` is moved away. It also keeps the old object alive, so a
        // new conversion cannot turn up at the same address and pass for the old one.
        const std::shared_ptr<encode::WebpQualitySearch> first_webp = kept ? kept->webp : nullptr;
        if (kept)
            source_cache().put_conversion(std::move(*kept));
        const Reply next = preview(id, *c.next);
        ASSERT_TRUE(next.ok) << next.error;
        EXPECT_TRUE(next.answer.bytes == fresh.answer.bytes);
        const std::optional<CachedConversion> now = source_cache().take_conversion();
        ASSERT_TRUE(now && now->webp);
        // Reuse means the very same object. The null check keeps a first request that stored
        // nothing from counting as reuse.
        EXPECT_EQ(first_webp != nullptr && now->webp == first_webp, c.kept);
    }
}

TEST_F(Pictures, BeforePictureIsMadeAgainForAnotherDecodeOfTheSource) {
    const fs::path path = dir_ / "again.jpg";
    testkit::write_file(path, jpeg_of(testkit::photo_like(320, 240, 3)));
    const std::uint32_t id = add_path(path);
    opts::Opts o = opts::default_opts();
    ASSERT_TRUE(preview(id, o).ok);
    const auto first = source_cache().before();
    ASSERT_TRUE(first && first->picture);

    // Quality matters to the result alone, so the before picture must stay the same object.
    o.out.quality = 51;
    ASSERT_TRUE(preview(id, o).ok);
    EXPECT_EQ(source_cache().before()->picture, first->picture);

    // A changed file is decoded again, and its before picture made from the new decode.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
    ASSERT_TRUE(preview(id, o).ok);
    const auto second = source_cache().before();
    ASSERT_TRUE(second && second->picture);
    // Neither the options nor the bytes of the file changed, so the before picture has to be tied
    // to the particular decode and not to the options alone.
    EXPECT_NE(second->picture, first->picture);

    // Emptying the cache (an overwrite run, img_clear) drops the before picture too.
    source_cache().clear();
    EXPECT_FALSE(source_cache().before());
}

TEST_F(Pictures, AnUnknownIdStopsAPreviewWaitingForMemory) {
    const std::uint32_t id = add("m.jpg", jpeg_of(testkit::photo_like(320, 240, 2)));
    batch::MemoryBudget& budget = batch::memory_budget();
    // Takes the whole budget, so the preview started below cannot get its share and has to wait.
    auto hog = budget.acquire(budget.limit(), never_cancelled());
    ASSERT_TRUE(hog.has_value());

    const std::uint64_t g0 = preview_generation();
    auto waiting = bench_.start(
        "img_preview", Json{{"id", id}, {"opts", opts::opts_to_json(opts::default_opts())}});
    // The waiting request must have its generation before the next one starts, or it would be the
    // newer of the two and not be cancelled.
    wait_for([&] { return preview_generation() != g0; });
    // The request for an unknown id fails, but it still starts a new generation first, and that
    // cancels the one waiting for memory.
    EXPECT_EQ(text_of(preview(9999, opts::default_opts())), "!img.err.not_found");
    // The budget is still taken at this point, so the answer can come from the cancellation alone
    // and not from memory becoming free.
    ASSERT_TRUE(bench_.host.pump_until([&] { return waiting->has_value(); }));
    EXPECT_EQ(text_of(**waiting), "!img.err.cancelled");
    hog->reset();
    // Zero after the hog is released means that the cancelled request holds no share.
    EXPECT_EQ(budget.used(), 0u);
}

TEST_F(Pictures, CallsAnsweredOutOfOrderStillLetTheNewestWin) {
    // The newer call's body runs first; the older one, starting later, is superseded at once.
    const std::uint32_t id = add("late.jpg", jpeg_of(testkit::photo_like(64, 48, 4)));
    // Numbers are drawn in the order of the calls, while the generations below are started in
    // reverse, as can happen when the bodies run on different threads.
    const std::uint64_t older = next_call_number();
    const std::uint64_t newer = next_call_number();
    const std::uint64_t g_newer = start_preview_generation(newer);
    const std::uint64_t g_older = start_preview_generation(older);
    // Starting the older call later must not set the generation back.
    EXPECT_EQ(preview_generation(), newer);
    auto item = find_item_by_id(id);
    ASSERT_TRUE(item.has_value());
    // The older worker compares its number with the current generation and stops with the
    // cancelled key; the newer one, run after it, still succeeds.
    auto stale = preview_worker(opts::default_opts(), *item, g_older);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().key, "img.err.cancelled");
    EXPECT_TRUE(preview_worker(opts::default_opts(), *item, g_newer).has_value());
}

TEST(PictureSizes, FitWithinTruncatesExactly) {
    struct Case {
        std::uint32_t w, h, limit, fw, fh;
    };
    // The long side becomes the limit and the other is rounded down, but not below 1: 1x70000
    // within 1600 would get a width of 0.02 and gets 1. A size that already fits, such as 200x100
    // within 260, is left as it is.
    const Case cases[] = {
        {6000, 4000, 1600, 1600, 1066}, {6000, 4000, 260, 260, 173}, {3024, 4032, 260, 195, 260},
        {10000, 20, 260, 260, 1},       {200, 100, 260, 200, 100},   {1600, 1600, 1600, 1600, 1600},
        {1601, 1601, 1600, 1600, 1600}, {1, 70000, 1600, 1, 1600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_within(c.w, c.h, c.limit), (draw::Size{c.fw, c.fh}))
            << c.w << "x" << c.h << " within " << c.limit;
    }
    // Every size whose float product would land just under a whole number.
    for (std::uint32_t h = 1; h <= 4000; ++h) {
        const draw::Size s = fit_within(6000, h, 1600);
        // The expected height uses whole numbers throughout. h = 15 gives 24000 / 6000 = 4
        // exactly, where a product of rounded floats could come out just below and be cut to 3; h
        // = 3 gives 0, which is raised to 1.
        ASSERT_EQ(s.h, std::max<std::uint64_t>(std::uint64_t{h} * 1600 / 6000, 1)) << h;
    }
}

TEST(PictureSizes, SourceCacheBound) {
    // The bound is 2^28 = 268435456 bytes and is itself excluded. At four bytes per pixel the next
    // smaller buffer is 268435452 bytes.
    EXPECT_TRUE(fits_source_cache(268'435'455));
    EXPECT_TRUE(fits_source_cache(268'435'452));  // the largest RGBA buffer that fits
    EXPECT_FALSE(fits_source_cache(268'435'456));
}

}  // namespace
}  // namespace mirvo::commands
