// Each source format decodes to the right size, pixels, kind, profile, EXIF block and
// orientation. Fixtures are written by the test kit from known pictures.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/decode/decode.h"
#include "app/decode/formats.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"

namespace mirvo::decode {
namespace {

using testkit::Alpha;
using testkit::ByteOrder;
using testkit::Bytes;
using testkit::TestImage;

// The picture as a JPEG of one grey component holds it: R = G = B = the luma of the source.
TestImage grey_of(const TestImage& img) {
    // Starting from a copy carries over the width and height, and lets the loop read the untouched
    // source while it writes the result.
    TestImage g = img;
    for (std::size_t i = 0; i < g.pixels.size(); i += 4) {
        const auto* p = img.pixels.data() + i;
        // The weights add up to 1000 and the 500 rounds to nearest, so (10,20,30) gives 18650 /
        // 1000 = 18. White gives 255500 / 1000 = 255, so the cast cannot overflow. A pixel that is
        // already grey keeps its value.
        const auto y =
            static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
        g.pixels[i] = g.pixels[i + 1] = g.pixels[i + 2] = y;
        // Alpha is lost here on purpose, as a JPEG has none. A case that wants grey with alpha has
        // to copy the alpha back afterwards.
        g.pixels[i + 3] = 255;
    }
    return g;
}

// The expected picture for files that store no alpha: the colours stay as they were, not blended
// with a background. The argument is taken by value, so the shared static pictures can be passed
// in without being changed.
TestImage opaque(TestImage img) {
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
        img.pixels[i] = 255;
    return img;
}

// Alpha 0 pixels of a GIF come back as (0,0,0,0); so do they in the expected picture.
TestImage clear_transparent(TestImage img) {
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        if (img.pixels[i + 3] == 0)
            img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = 0;
    }
    return img;
}

// One fixture and the picture it must decode to. Both are functions, so building the list of cases
// encodes nothing; the work is done when a test calls them.
struct FormatCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores, and must be
    // unique in the list.
    std::string name;
    std::function<Bytes()> make;
    std::function<TestImage()> expected;
    SourceKind kind;
    int tolerance;  // largest channel difference allowed (lossy codecs)
};

// Built once, on the first call, and then shared, so a case's file and its expected picture come
// from the same pixels. Neither 45 nor 31 is a multiple of 8, so block codecs must handle cut
// blocks at the right and bottom edges.
const TestImage& photo() {
    static const TestImage img = testkit::photo_like(45, 31, 7, Alpha::Varying);
    return img;
}
// The source for most of the lossless cases. Varying alpha lets the formats that keep it be told
// from those that drop it, which expect opaque(distinct()).
const TestImage& distinct() {
    static const TestImage img = testkit::distinct_pixels(17, 13, Alpha::Varying);
    return img;
}
// At most 255 colours and some fully transparent pixels: fits a palette with a transparent entry.
const TestImage& few_colours() {
    // 15 x 11 is 165 pixels, so the picture stays under the palette limit even if no two share a
    // colour.
    static const TestImage img = [] {
        TestImage t = testkit::distinct_pixels(15, 11);
        // Row 4 becomes transparent but keeps its colours. The palette PNG case expects those
        // colours back, while the GIF cases pass the picture through clear_transparent first.
        for (std::uint32_t x = 0; x < 15; ++x)
            t.at(x, 4)[3] = 0;
        return t;
    }();
    return img;
}

// The list feeds both the parameterised test and the thread test, so a case added here runs in
// both. Where a format cannot hold some part of the source, such as alpha, the expected picture is
// reduced in the same way instead of the tolerance being raised.
std::vector<FormatCase> format_cases() {
    using namespace testkit;
    return {
        {"jpeg_baseline", [] { return write_jpeg(photo(), {.quality = 98}); },
         [] { return opaque(photo()); }, SourceKind::Jpeg, 14},
        {"jpeg_progressive",
         [] { return write_jpeg(photo(), {.quality = 98, .progressive = true}); },
         [] { return opaque(photo()); }, SourceKind::Jpeg, 14},
        {"jpeg_grey", [] { return write_jpeg(photo(), {.quality = 98, .color = JpegColor::Gray}); },
         [] { return grey_of(photo()); }, SourceKind::Jpeg, 6},
        {"jpeg_cmyk_adobe",
         [] { return write_jpeg(photo(), {.quality = 98, .color = JpegColor::Cmyk}); },
         [] { return opaque(photo()); }, SourceKind::Jpeg, 16},
        {"jpeg_ycck_adobe",
         [] { return write_jpeg(photo(), {.quality = 98, .color = JpegColor::Ycck}); },
         [] { return opaque(photo()); }, SourceKind::Jpeg, 16},
        {"png_rgba8", [] { return write_png(distinct()); }, [] { return distinct(); },
         SourceKind::Png, 0},
        {"png_rgb8_interlaced",
         [] { return write_png(distinct(), {.color = PngColor::Rgb, .interlaced = true}); },
         [] { return opaque(distinct()); }, SourceKind::Png, 0},
        {"png_rgba16", [] { return write_png(distinct(), {.bit_depth = 16}); },
         [] { return distinct(); }, SourceKind::Png, 0},
        {"png_grey", [] { return write_png(grey_of(photo()), {.color = PngColor::Gray}); },
         [] { return grey_of(photo()); }, SourceKind::Png, 0},
        {"png_grey_alpha16",
         [] {
             // grey_of has set alpha to 255, so the varying alpha of the source is put back, byte
             // by byte, before writing. The expected picture below is made by the same steps and
             // must change along with this one.
             TestImage g = grey_of(distinct());
             for (std::size_t i = 3; i < g.pixels.size(); i += 4)
                 g.pixels[i] = distinct().pixels[i];
             return write_png(g, {.color = PngColor::GrayAlpha, .bit_depth = 16});
         },
         [] {
             TestImage g = grey_of(distinct());
             for (std::size_t i = 3; i < g.pixels.size(); i += 4)
                 g.pixels[i] = distinct().pixels[i];
             return g;
         },
         SourceKind::Png, 0},
        {"png_palette_trns", [] { return write_png(few_colours(), {.color = PngColor::Palette}); },
         [] { return few_colours(); }, SourceKind::Png, 0},
        {"webp_lossless", [] { return write_webp(distinct(), {.lossless = true}); },
         [] { return distinct(); }, SourceKind::WebP, 0},
        {"webp_lossy", [] { return write_webp(opaque(photo()), {.quality = 100.0F}); },
         [] { return opaque(photo()); }, SourceKind::WebP, 24},
        {"gif", [] { return write_gif(few_colours()); },
         [] { return clear_transparent(few_colours()); }, SourceKind::Gif, 0},
        {"gif_interlaced",
         [] { return write_gif({GifFrame{.image = few_colours(), .interlaced = true}}); },
         [] { return clear_transparent(few_colours()); }, SourceKind::Gif, 0},
        {"bmp24_bottom_up", [] { return write_bmp(distinct()); }, [] { return opaque(distinct()); },
         SourceKind::Bmp, 0},
        {"bmp32_top_down_alpha",
         [] { return write_bmp(distinct(), {.bits = 32, .top_down = true}); },
         [] { return distinct(); }, SourceKind::Bmp, 0},
        {"bmp8_palette", [] { return write_bmp(opaque(few_colours()), {.bits = 8}); },
         [] { return opaque(few_colours()); }, SourceKind::Bmp, 0},
        {"tiff_rgba_lzw", [] { return write_tiff(distinct()); }, [] { return distinct(); },
         SourceKind::Tiff, 0},
        {"tiff_rgb16_big_endian",
         [] {
             // The Rgb layout has no alpha sample, hence the opaque expectation. Big-endian 16-bit
             // samples would come out wrong if the two bytes were read in the wrong order.
             return write_tiff(distinct(),
                               {.color = TiffColor::Rgb, .bit_depth = 16, .order = ByteOrder::Big});
         },
         [] { return opaque(distinct()); }, SourceKind::Tiff, 0},
        {"tiff_grey_deflate",
         [] {
             // The source is already grey, so storing one channel loses nothing and the tolerance
             // can be 0.
             return write_tiff(grey_of(photo()),
                               {.color = TiffColor::Gray, .compression = TiffCompression::Deflate});
         },
         [] { return grey_of(photo()); }, SourceKind::Tiff, 0},
        // Planes per sample go through libtiff's general RGBA reader.
        {"tiff_rgb_planar",
         [] { return write_tiff(opaque(distinct()), {.color = TiffColor::Rgb, .planar = true}); },
         [] { return opaque(distinct()); }, SourceKind::Tiff, 0},
        {"tiff_rgba_planar_alpha_200",
         [] {
             // libtiff's general reader hands back premultiplied colour. At alpha 200 the rounding
             // error of half a step grows to 0.5 * 255 / 200 = 0.64 when it is divided out again,
             // so a channel can end up one off; hence the tolerance of 1. A low alpha would make
             // the error much larger, which is why the varying alpha is replaced.
             TestImage t = distinct();
             for (std::size_t i = 3; i < t.pixels.size(); i += 4)
                 t.pixels[i] = 200;
             return write_tiff(t, {.planar = true});
         },
         [] {
             // Must stay equal to the picture written above, alpha 200 included.
             TestImage t = distinct();
             for (std::size_t i = 3; i < t.pixels.size(); i += 4)
                 t.pixels[i] = 200;
             return t;
         },
         SourceKind::Tiff, 1},
        // Floating-point samples (0.0 to 1.0) in both byte orders.
        {"tiff_rgba_float_little", [] { return write_tiff(distinct(), {.bit_depth = 32}); },
         [] { return distinct(); }, SourceKind::Tiff, 0},
        {"tiff_grey_float_big_endian",
         [] {
             // Without compression the floats lie in the file as they are, in big-endian order, so
             // the result depends on the samples being swapped correctly.
             return write_tiff(grey_of(photo()), {.color = TiffColor::Gray,
                                                  .bit_depth = 32,
                                                  .compression = TiffCompression::None,
                                                  .order = ByteOrder::Big});
         },
         [] { return grey_of(photo()); }, SourceKind::Tiff, 0},
        {"tiff_rgba_uncompressed",
         [] { return write_tiff(distinct(), {.compression = TiffCompression::None}); },
         [] { return distinct(); }, SourceKind::Tiff, 0},
    };
}

// Needs no state of its own; it gives the suite its name and its parameter type.
class FormatDecode : public testing::TestWithParam<FormatCase> {};

// Encodes the fixture, decodes it with decode_image, which is told nothing about the format, and
// compares the result with the expected picture. The kind therefore also checks that the format
// was recognised from the bytes.
TEST_P(FormatDecode, GivesThePictureItsSizeAndKind) {
    const FormatCase& c = GetParam();
    const Bytes file = c.make();
    const TestImage want = c.expected();
    auto r = decode_image(file);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->width, want.width);
    EXPECT_EQ(r->height, want.height);
    // The buffer is tightly packed RGBA, 45 * 31 * 4 = 5580 bytes for photo(). A wrong size ends
    // the test here, before the comparison reads the pixels by width and height.
    ASSERT_EQ(r->pixels.size(), std::size_t{want.width} * want.height * 4);
    EXPECT_LE(testkit::max_channel_diff(want, r->pixels, r->width, r->height), c.tolerance);
    // These fixtures are written without a profile, EXIF block or animation. Missing metadata must
    // show as an empty optional, and a missing orientation as 1.
    EXPECT_EQ(r->orientation, 1);
    EXPECT_FALSE(r->animated);
    EXPECT_FALSE(r->icc.has_value());
    EXPECT_FALSE(r->exif.has_value());
}

// The generator passes the case name through, so a failing format can be picked out with a test
// filter.
INSTANTIATE_TEST_SUITE_P(All, FormatDecode, testing::ValuesIn(format_cases()),
                         [](const auto& p) { return p.param.name; });

TEST(Decode, CallsOnSeveralThreadsShareNothing) {
    // Every format at once on several threads: each result equals the one-thread result.
    std::vector<Bytes> files;
    // The files are made before any thread starts, so the threads share nothing but data they read
    // and the counter.
    for (const auto& c : format_cases())
        files.push_back(c.make());
    // write_heic gives an optional, so HEIC simply drops out of this test when no file can be
    // made.
    if (auto heic = testkit::write_heic(photo()))
        files.push_back(*heic);
    // Holds the result for files[i] at index i. The assertion in the loop keeps the two lists in
    // step, as a failed decode ends the test instead of leaving a gap.
    std::vector<PixelBuffer> want;
    for (const auto& f : files) {
        auto r = decode_image(f);
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        want.push_back(std::move(r->pixels));
    }
    // The workers only count, and the one check is made after they are joined. The counter is
    // atomic because several of them may raise it at the same time.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The captured files, results and counter are locals of the test; they stay valid because
        // the threads are joined before it returns.
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                // The threads walk the list in the same order, which makes it likely that one
                // codec runs in several of them at once. Each file is decoded 4 * 3 = 12 times
                // here.
                for (std::size_t i = 0; i < files.size(); ++i) {
                    auto r = decode_image(files[i]);
                    // A failed decode counts as a mismatch, and testing for it first keeps the
                    // pixels of an empty result from being read. The comparison is exact even for
                    // lossy formats, since the same bytes must decode the same way each time.
                    if (!r.has_value() || r->pixels != want[i])
                        ++mismatches;
                }
            }
        });
    }
    // Needed before the counter is read, and because destroying a thread that is still joinable
    // terminates the program.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The straight value is colour * 255 / alpha, rounded to nearest: 9 at alpha 100 is 22.95 and
// gives 23. Alpha 0 must leave the pixel as it is, as there is nothing to divide by, and alpha 255
// changes nothing.
TEST(Decode, PremultipliedSamplesRoundToNearestStraightValue) {
    struct Case {
        std::array<std::uint8_t, 4> in;
        std::array<std::uint8_t, 4> want;
    };
    const Case cases[] = {
        {{100, 100, 100, 200}, {128, 128, 128, 200}},  // 25500 / 200 = 127.5
        {{1, 2, 3, 3}, {85, 170, 255, 3}},
        {{200, 0, 9, 100}, {255, 0, 23, 100}},  // over 255 is held at 255
        {{7, 8, 9, 0}, {7, 8, 9, 0}},
        {{7, 8, 9, 255}, {7, 8, 9, 255}},
    };
    for (const Case& c : cases) {
        // unpremultiply works in place, so it gets a copy and c.in is still there for the failure
        // message. Its second argument is a count of pixels, not bytes.
        std::array<std::uint8_t, 4> p = c.in;
        detail::unpremultiply(p.data(), 1);
        // The braces turn the bytes into ints; streamed directly they would print as characters.
        EXPECT_EQ(p, c.want) << int{c.in[0]} << "," << int{c.in[3]};
    }
}

TEST(Decode, SixteenBitSamplesRoundToEightBits) {
    // 16-bit values that sit between two 8-bit steps: the nearest 8-bit value is expected.
    const std::vector<std::uint16_t> samples = {
        0, 128, 129, 65535, 257 * 100 + 128, 257 * 100 + 129, 1000, 65407};
    // The eight samples make two RGBA pixels in one row, so decoded byte i belongs to samples[i].
    const Bytes png = testkit::write_png16(samples, 2, 1);
    auto r = decode_image(png);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    ASSERT_EQ(r->pixels.size(), 8U);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // 65535 / 255 is 257, so a sample divided by 257 is its exact 8-bit value. 25828 is
        // 100.498 and must give 100, while 25829 is 100.502 and must give 101. Taking just the
        // high byte would give 100 for both.
        const double exact = samples[i] / 257.0;
        // As 257 is odd, no sample lies exactly halfway between two steps, so one answer fits
        // within 0.5. The tiny extra allows for floating-point error.
        EXPECT_LE(std::abs(r->pixels[i] - exact), 0.5 + 1e-9) << "sample " << samples[i];
    }
}

TEST(Decode, TransparentColourChunkOfRgbAndGreyBecomesAlpha) {
    // The first pixel matches both keys below: (10,20,30) as colour, and 10 as grey.
    TestImage img = testkit::solid(2, 1, 10, 20, 30);
    img.at(1, 0)[0] = 200;  // second pixel (200,20,30): opaque
    // tRNS of a colour image: three 16-bit samples; of a grey image: one.
    const Bytes rgb_key = {0, 10, 0, 20, 0, 30};
    // The grey file holds the red channel, as the expected 10 and 200 show; the luma of (10,20,30)
    // would be 18 and would not match this key.
    const Bytes grey_key = {0, 10};
    auto rgb = decode_image(testkit::write_png(
        img, {.color = testkit::PngColor::Rgb, .before_idat = {{"tRNS", rgb_key}}}));
    ASSERT_TRUE(rgb.has_value()) << rgb.error().wire();
    // The matching pixel keeps its colour and loses only its alpha. The second differs from the
    // key in red alone, so all three samples have to be compared.
    EXPECT_EQ(rgb->pixels, (std::vector<std::uint8_t>{10, 20, 30, 0, 200, 20, 30, 255}));
    auto grey = decode_image(testkit::write_png(
        img, {.color = testkit::PngColor::Gray, .before_idat = {{"tRNS", grey_key}}}));
    ASSERT_TRUE(grey.has_value()) << grey.error().wire();
    EXPECT_EQ(grey->pixels, (std::vector<std::uint8_t>{10, 10, 10, 0, 200, 200, 200, 255}));
}

// ---- metadata ------------------------------------------------------------------------------

struct MetaCase {
    // A container and how to write it with a given profile and EXIF block. carries_exif is false
    // where the fixture leaves the block out, and the EXIF and orientation checks are then
    // skipped.
    std::string name;
    std::function<Bytes(const Bytes& icc, const Bytes& exif)> make;
    bool carries_exif;
    SourceKind kind;
};

TEST(Decode, KeepsProfileAndExifOfEveryContainer) {
    using namespace testkit;
    const TestImage img = photo_like(20, 12, 3);
    const std::vector<MetaCase> cases = {
        {"jpeg",
         [&](const Bytes& i, const Bytes& e) {
             return write_jpeg(img, {.quality = 98, .exif = e, .icc = i});
         },
         true, SourceKind::Jpeg},
        {"jpeg_icc_in_three_chunks",
         [&](const Bytes& i, const Bytes& e) {
             // Rounding the chunk size up this way gives three pieces: a profile of 560 bytes
             // would be cut into 187, 187 and 186. The decoder has to join them in order to get
             // the same bytes back.
             return write_jpeg(img,
                               {.quality = 98, .exif = e, .icc = i, .icc_chunk = i.size() / 3 + 1});
         },
         true, SourceKind::Jpeg},
        {"png",
         [&](const Bytes& i, const Bytes& e) { return write_png(img, {.icc = i, .exif = e}); },
         true, SourceKind::Png},
        {"webp",
         [&](const Bytes& i, const Bytes& e) {
             return write_webp(img, {.quality = 100.0F, .icc = i, .exif = e});
         },
         true, SourceKind::WebP},
        {"tiff", [&](const Bytes& i, const Bytes&) { return write_tiff(img, {.icc = i}); }, false,
         SourceKind::Tiff},
    };
    const Bytes icc = adobe_rgb_like_profile();
    // Orientation 6 means a quarter turn. With a picture of 20 x 12, a decoder that applied it
    // would swap width and height and fail the check below.
    const Bytes exif = make_exif(ByteOrder::Big, 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_image(c.make(icc, exif));
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(r->kind, c.kind);
        ASSERT_TRUE(r->icc.has_value());
        EXPECT_EQ(*r->icc, icc);
        if (c.carries_exif) {
            ASSERT_TRUE(r->exif.has_value());
            EXPECT_EQ(*r->exif, exif);  // from the TIFF header on, no "Exif\0\0"
            EXPECT_EQ(r->orientation, 6);
        }
        // The orientation is recorded, never applied.
        EXPECT_EQ(r->width, img.width);
        // One wide bound serves the lossy and the lossless containers here; the exact pixels of
        // PNG and TIFF are checked by the format cases.
        EXPECT_LE(max_channel_diff(img, r->pixels, r->width, r->height), 24);
    }
}

TEST(Decode, ExifPrefixInsideWebpIsRemoved) {
    using namespace testkit;
    const Bytes block = make_exif(ByteOrder::Little, 8);
    // The block goes in with the header that JPEG puts before EXIF data. It must come out starting
    // at the TIFF header, as it does from the other containers, so that readers of the block need
    // a single form.
    auto r = decode_image(write_webp(solid(4, 4, 10, 20, 30), {.exif = with_exif_header(block)}));
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    ASSERT_TRUE(r->exif.has_value());
    EXPECT_EQ(*r->exif, block);
    EXPECT_EQ(r->orientation, 8);
}

TEST(Decode, PngExifAfterTheImageDataCounts) {
    const TestImage img = testkit::distinct_pixels(5, 4);
    const Bytes block = testkit::make_exif(ByteOrder::Little, 3);
    // The chunk follows the image data, so a decoder that stops once it has the last row would
    // miss both the block and the orientation.
    Bytes file = testkit::write_png(img, {.after_idat = {{"eXIf", block}}});
    auto r = decode_image(file);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    ASSERT_TRUE(r->exif.has_value());
    EXPECT_EQ(*r->exif, block);
    EXPECT_EQ(r->orientation, 3);
    // A tail damaged after complete image data loses only what it held.
    file.resize(file.size() - 12 - 4);  // IEND gone, eXIf's CRC cut
    // The 12 bytes are the whole IEND chunk (length, type and CRC, four bytes each), and the other
    // 4 are the CRC of eXIf. Decoding must still succeed with exact pixels; whether the EXIF block
    // survives is left open.
    auto cut = decode_image(file);
    ASSERT_TRUE(cut.has_value()) << cut.error().wire();
    EXPECT_EQ(testkit::max_channel_diff(img, cut->pixels, cut->width, cut->height), 0);
}

TEST(Decode, TiffReportsItsStoredOrientationAndKeepsRowsAsStored) {
    // Distinct pixels make a flip or turn visible, and unequal sides make a swap of width and
    // height visible.
    const TestImage img = testkit::distinct_pixels(6, 4);
    for (const bool planar : {false, true}) {  // interleaved rows, and libtiff's general reader
        for (std::uint16_t o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::to_string(o) + (planar ? " planar" : ""));
            // Orientations 5 to 8 swap the axes when they are applied, so the fixed 6 x 4 and the
            // comparison with the unturned picture show that rows stay as stored. Both reading
            // paths must agree on this.
            const auto file = testkit::write_tiff(
                img, {.color = testkit::TiffColor::Rgb, .orientation = o, .planar = planar});
            auto r = decode_image(file);
            ASSERT_TRUE(r.has_value()) << r.error().wire();
            EXPECT_EQ(r->orientation, o);
            EXPECT_EQ(r->width, 6U);
            EXPECT_EQ(r->height, 4U);
            EXPECT_EQ(testkit::max_channel_diff(img, r->pixels, r->width, r->height), 0);
        }
    }
}

TEST(Decode, EmptyProfileCountsAsAbsent) {
    const TestImage img = testkit::solid(3, 3, 1, 2, 3);
    // The writers get a profile that is present but empty. The result must hold no profile at all,
    // so code that finds one can count on it having bytes.
    for (const Bytes& file :
         {testkit::write_png(img, {.icc = Bytes{}}), testkit::write_jpeg(img, {.icc = Bytes{}})}) {
        auto r = decode_image(file);
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_FALSE(r->icc.has_value());
    }
}

// ---- animation -----------------------------------------------------------------------------

TEST(Decode, AnimatedWebpGivesItsFirstFrameAndIsMarked) {
    // The two frames differ clearly, and the tolerance of 0 leaves no room for any trace of the
    // second.
    const TestImage first = testkit::distinct_pixels(12, 9, Alpha::Varying);
    const TestImage second = testkit::solid(12, 9, 200, 10, 10);
    auto r = decode_image(testkit::write_animated_webp({first, second}));
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_TRUE(r->animated);
    EXPECT_EQ(r->kind, SourceKind::WebP);
    EXPECT_EQ(testkit::max_channel_diff(first, r->pixels, r->width, r->height), 0);
}

// The encoder stores a first frame with a transparent border as a smaller frame at an offset;
// it must land at its place on a transparent canvas of the full size.
TEST(Decode, AnimatedWebpFirstFrameAtAnOffsetLandsInPlace) {
    TestImage first = testkit::solid(20, 16, 0, 0, 0, 0);
    // The patch covers x 8 to 12 and y 6 to 9. Its corner has even coordinates because WebP stores
    // frame offsets in units of two pixels.
    for (std::uint32_t y = 6; y < 10; ++y) {
        for (std::uint32_t x = 8; x < 13; ++x) {
            std::uint8_t* p = first.at(x, y);
            p[0] = 200;
            // Green follows x, red is fixed and blue follows y, so a patch that lands one pixel
            // off fails. Alpha runs from 108 to 112: partly transparent, so blending onto the
            // canvas wrongly would change the values too.
            p[1] = static_cast<std::uint8_t>(x * 10);
            p[2] = static_cast<std::uint8_t>(y * 10);
            p[3] = static_cast<std::uint8_t>(100 + x);
        }
    }
    const TestImage second = testkit::solid(20, 16, 1, 2, 3);
    auto r = decode_image(testkit::write_animated_webp({first, second}, true));
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_EQ(r->width, 20U);
    EXPECT_EQ(r->height, 16U);
    // The whole canvas is compared, so the border must be transparent as well as the patch being
    // in place.
    EXPECT_EQ(testkit::max_channel_diff(first, r->pixels, r->width, r->height), 0);
}

TEST(Decode, PngIsAnimatedOnlyWhenItsControlChunkLiesInTheFirst64KiB) {
    const TestImage img = testkit::solid(5, 5, 9, 9, 9);
    // The payload of an acTL chunk is two big-endian 32-bit numbers, the frame count and the play
    // count. Setting byte 3 gives one frame, and the zero play count means to loop forever.
    Bytes actl(8, 0);
    actl[3] = 1;
    struct Case {
        std::size_t filler;  // bytes of a text chunk before the animation control chunk
        bool animated;
    };
    // The bound is 65536 bytes. With 60,000 bytes of text the control chunk still starts below it,
    // even with the signature and chunk headers added; with 70,000 it starts beyond it.
    for (const Case c : {Case{0, true}, Case{60'000, true}, Case{70'000, false}}) {
        SCOPED_TRACE(c.filler);
        testkit::PngOptions o;
        // Without filler no text chunk is written at all, so the control chunk is the first of the
        // extra ones.
        if (c.filler > 0)
            o.before_idat.push_back({"tEXt", Bytes(c.filler, 'a')});
        // Pushed after the filler, since the order of this list is what moves the control chunk
        // further into the file.
        o.before_idat.push_back({"acTL", actl});
        auto r = decode_image(testkit::write_png(img, o));
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(r->animated, c.animated);
    }
    auto apng = decode_image(testkit::write_png(img, {.animated = true}));
    ASSERT_TRUE(apng.has_value());
    EXPECT_TRUE(apng->animated);
}

TEST(Decode, GifFrameIsPlacedOnTheTransparentScreenAndLaterFramesIgnored) {
    const TestImage frame = testkit::solid(4, 3, 250, 0, 0);
    const TestImage later = testkit::solid(8, 6, 0, 0, 250);
    // The screen is 8 x 6 and the first frame covers x 3 to 6 and y 2 to 4. The later frame fills
    // the whole screen in blue, so it would show anywhere if it were drawn.
    const Bytes gif = testkit::write_gif(
        {testkit::GifFrame{.image = frame, .left = 3, .top = 2}, testkit::GifFrame{.image = later}},
        8, 6);
    auto r = decode_image(gif);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    // The loop below finds pixels with a row length of 8, so a wrong size has to stop the test
    // first.
    ASSERT_EQ(r->width, 8U);
    ASSERT_EQ(r->height, 6U);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
            const std::uint8_t* p = r->pixels.data() + (y * 8 + x) * 4;
            const std::vector<std::uint8_t> got(p, p + 4);
            const std::vector<std::uint8_t> want = inside
                                                       ? std::vector<std::uint8_t>{250, 0, 0, 255}
                                                       : std::vector<std::uint8_t>{0, 0, 0, 0};
            EXPECT_EQ(got, want) << x << "," << y;
        }
    }
}

// The canvas a one-frame GIF should decode to: the frame's pixels where they fall on the
// screen, transparent elsewhere.
std::vector<std::uint8_t> on_screen(const TestImage& frame, std::uint32_t left, std::uint32_t top,
                                    std::uint32_t sw, std::uint32_t sh) {
    // Zero bytes are transparent black, which is what the parts of the screen outside the frame
    // must hold.
    std::vector<std::uint8_t> out(std::size_t{sw} * sh * 4, 0);
    // The smaller bound clips the frame to the screen. A 7 x 13 frame at (1,2) on a 5 x 6 screen
    // fills x 1 to 4 and y 2 to 5, which are columns 0 to 3 and rows 0 to 3 of the frame.
    for (std::uint32_t y = top; y < std::min(sh, top + frame.height); ++y) {
        for (std::uint32_t x = left; x < std::min(sw, left + frame.width); ++x)
            std::memcpy(&out[(std::size_t{y} * sw + x) * 4], frame.at(x - left, y - top), 4);
    }
    return out;
}

// An interlaced GIF stores every eighth row from 0, then every eighth from 4, every fourth from 2
// and every second from 1. A frame of five rows is thus stored as 0, 4, 2, 1, 3 and must come out
// in the same place as the plain one.
TEST(Decode, InterlacedGifFramesEqualTheirPlainTwins) {
    // Heights where the later passes are empty, hold one row, or run over several groups of
    // eight; the last two frames hang over the screen's right and bottom edges, so rows of
    // every pass fall off it while later passes still land on it.
    struct Case {
        std::uint32_t w, h;
        std::uint16_t left, top, sw, sh;  // screen 0 x 0: the frame's size
    };
    const Case cases[] = {
        {3, 1, 0, 0, 0, 0},  {3, 2, 0, 0, 0, 0},   {3, 4, 0, 0, 0, 0},  {3, 5, 0, 0, 0, 0},
        {3, 8, 0, 0, 0, 0},  {3, 9, 0, 0, 0, 0},   {3, 13, 0, 0, 0, 0}, {5, 21, 0, 0, 0, 0},
        {7, 13, 1, 2, 5, 6}, {4, 19, 0, 0, 4, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                     std::to_string(c.left) + "," + std::to_string(c.top));
        const TestImage frame = testkit::distinct_pixels(c.w, c.h);
        // A screen side of 0 is passed to the writer as it is; the expected canvas uses the
        // frame's own size for it.
        const std::uint32_t sw = c.sw == 0 ? c.w : c.sw;
        const std::uint32_t sh = c.sh == 0 ? c.h : c.sh;
        const std::vector<std::uint8_t> want = on_screen(frame, c.left, c.top, sw, sh);
        // The plain file is checked against the same canvas, so a failure of just the interlaced
        // one points at the row order.
        for (bool interlaced : {false, true}) {
            auto r = decode_image(testkit::write_gif(
                {testkit::GifFrame{
                    .image = frame, .left = c.left, .top = c.top, .interlaced = interlaced}},
                c.sw, c.sh));
            ASSERT_TRUE(r.has_value()) << r.error().wire();
            // Compared as one truth value so that a failure does not print both pixel lists.
            EXPECT_TRUE(r->pixels == want) << (interlaced ? "interlaced" : "plain");
        }
    }
}

TEST(Decode, GifIndexesPastTheColourMapAreTransparent) {
    // Four colours written with a map of four, then the map cut to its first two: the data
    // keeps its 2-bit codes, so indexes 2 and 3 point past the map (one at its end, one past).
    TestImage img = testkit::solid(4, 1, 0, 0, 0);
    const std::uint8_t colours[4][3] = {{200, 10, 20}, {30, 210, 40}, {50, 60, 220}, {1, 2, 3}};
    for (std::uint32_t x = 0; x < 4; ++x)
        std::memcpy(img.at(x, 0), colours[x], 3);
    Bytes gif = testkit::write_gif(img);
    // Byte 10 holds the flags of the logical screen: the top bit says that a global map follows,
    // and the low three bits n give its size as 2^(n+1). The edits below depend on this layout, so
    // it is checked first.
    ASSERT_EQ(gif[10] & 0x87, 0x81);  // a global map of 2^(1+1) entries
    // Clearing the size bits declares a map of two entries. The erase below must go with it, or
    // the leftover colours would be read as the next block.
    gif[10] = static_cast<std::uint8_t>(gif[10] & ~0x07);
    // The map starts at byte 13, after the 6-byte signature and the 7-byte screen descriptor.
    // Entries 2 and 3, bytes 19 to 24, are removed.
    gif.erase(gif.begin() + 13 + 2 * 3, gif.begin() + 13 + 4 * 3);
    auto r = decode_image(gif);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    // Indexes 0 and 1 keep their colours; 2 and 3 become fully transparent instead of failing the
    // decode.
    const std::vector<std::uint8_t> want = {200, 10, 20, 255, 30, 210, 40, 255,
                                            0,   0,  0,  0,   0,  0,   0,  0};
    EXPECT_EQ(r->pixels, want);
}

TEST(Decode, HeicThroughLibheif) {
    // The fixture is encoded at run time, so without an encoder the test is skipped rather than
    // failed.
    if (!testkit::heic_encoder_available())
        GTEST_SKIP() << "no HEVC encoder to make the HEIC fixture";
    const TestImage img = testkit::photo_like(64, 48, 5);
    const Bytes icc = testkit::adobe_rgb_like_profile();
    auto file = testkit::write_heic(img, {.quality = 95, .icc = icc});
    ASSERT_TRUE(file.has_value());
    auto r = decode_image(*file);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_EQ(r->kind, SourceKind::Heif);
    EXPECT_EQ(r->width, 64U);
    EXPECT_EQ(r->height, 48U);
    EXPECT_EQ(r->orientation, 1);
    EXPECT_FALSE(r->exif.has_value());
    ASSERT_TRUE(r->icc.has_value());
    EXPECT_EQ(*r->icc, icc);
    // HEVC is lossy even at quality 95, so the bound is wide; it catches wrong channels or
    // misplaced rows, not small colour errors.
    EXPECT_LE(testkit::max_channel_diff(img, r->pixels, r->width, r->height), 40);
}

TEST(RowDecoderPlatform, RowsReadInPiecesAreTheWholeDecode) {
    // Neither 67 nor 45 is a multiple of 8 or 16, so the last blocks of rows and columns are cut.
    const TestImage img = testkit::photo_like(67, 45, 3);
    const Bytes exif = testkit::make_exif(ByteOrder::Big, 6);
    struct Case {
        const char* name;
        Bytes file;
    };
    // The first case carries EXIF and a profile; the others have neither, so the row reader must
    // also agree with decode_image about what is absent.
    const std::vector<Case> cases = {
        {"baseline", testkit::write_jpeg(img, {.exif = exif, .icc = testkit::fake_icc()})},
        {"progressive", testkit::write_jpeg(img, {.progressive = true})},
        {"gray", testkit::write_jpeg(img, {.color = testkit::JpegColor::Gray})},
        {"cmyk", testkit::write_jpeg(img, {.color = testkit::JpegColor::Cmyk})},
        {"ycck", testkit::write_jpeg(img, {.color = testkit::JpegColor::Ycck})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = decode_image(c.file);
        ASSERT_TRUE(whole.has_value());
        auto opened = open_rows(c.file);
        ASSERT_TRUE(opened.has_value());
        // Two levels are checked: the outer value says that opening did not fail, the inner
        // pointer that this file can be read by rows.
        ASSERT_TRUE(*opened);
        RowDecoderPlatform& rows = **opened;
        const DecodedImage& meta = rows.image();
        // Size and metadata are known before any row is read. The pixels stay empty, as rows go
        // straight into the caller's buffer.
        EXPECT_TRUE(meta.pixels.empty());
        EXPECT_EQ(meta.width, whole->width);
        EXPECT_EQ(meta.height, whole->height);
        EXPECT_EQ(meta.kind, SourceKind::Jpeg);
        EXPECT_EQ(meta.orientation, whole->orientation);
        EXPECT_EQ(meta.exif, whole->exif);
        EXPECT_EQ(meta.icc, whole->icc);
        // Pieces of one row, of sixteen and the uneven rest.
        std::vector<std::uint8_t> got(whole->pixels.size());
        const std::size_t stride = std::size_t{meta.width} * 4;
        std::uint32_t y = 0;
        // 1 + 16 + 28 = 45 rows. A first piece of one row makes the next start off any block
        // boundary, so the reader has to carry on from inside a group of decoded rows.
        for (std::uint32_t n : {1U, 16U, meta.height - 17}) {
            // Reading goes on from where the last call stopped, so the target has to move down by
            // the rows already read.
            ASSERT_TRUE(rows.read_rows(got.data() + y * stride, n).has_value());
            y += n;
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole->pixels.begin()));
        // Nothing is left to read.
        EXPECT_EQ(rows.read_rows(got.data(), 1).error().key, "img.err.broken");
    }
    // Without an EXIF block the orientation is 1, as it is from decode_image.
    EXPECT_EQ(open_rows(testkit::write_jpeg(img))->get()->image().orientation, 1);
}

TEST(RowDecoderPlatform, OnlyJpegIsReadByRows) {
    const TestImage img = testkit::photo_like(20, 10, 2);
    auto png = open_rows(testkit::write_png(img));
    ASSERT_TRUE(png.has_value());
    // A null pointer without an error means the caller should decode the whole picture instead.
    EXPECT_FALSE(*png);
    auto unknown = open_rows(Bytes{'n', 'o', 'p', 'e'});  // decode_image tells what it is
    ASSERT_TRUE(unknown.has_value());
    EXPECT_FALSE(*unknown);
    // More rows than the picture has left fail without reading any.
    auto rows = open_rows(testkit::write_jpeg(img));
    ASSERT_TRUE(rows.has_value());
    // Room for eleven rows, one more than the picture has, so the request below asks for no more
    // than the buffer can hold.
    std::vector<std::uint8_t> out(20 * 11 * 4);
    EXPECT_EQ((*rows)->read_rows(out.data(), 11).error().key, "img.err.broken");
    // The refused call used up nothing: all ten rows can still be read from the same reader.
    EXPECT_TRUE((*rows)->read_rows(out.data(), 10).has_value());
}

}  // namespace
}  // namespace mirvo::decode
