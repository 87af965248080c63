/*
 * Tests the search that brings an encoded picture under a size limit. Most of it hands a FakeCodec
 * to encode_with_limit_using: a chosen length function decides which encodings fit, and the
 * recorded encode and resize calls show the path the search took, so tests can compare exact
 * sequences as well as the result or error. The pixels that reach the fake also show how
 * transparency is flattened for JPEG and how the background follows the image's colour profile.
 * The SizeLimitReal tests then run encode_with_limit with real encoders and compare its output
 * with a direct encode_image at the reported quality.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/decode.h>

#include "app/encode/encode.h"
#include "app/encode/encoders.h"
#include "base/msg_keys.h"
#include "encode_test_util.h"
#include "support/icc_profiles.h"

namespace mirvo::encode {
namespace {

using testing_util::Bytes;
using testing_util::make_picture;

// One call the search made to the stand-in encoder.
struct Call {
    int quality;
    std::uint32_t w;
    std::uint32_t h;
    // Lets a whole vector of calls be compared in one EXPECT_EQ, so a wrong order fails as surely
    // as a wrong value.
    bool operator==(const Call&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints calls as (q80 40x30) when a
// sequence differs.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "(q" << c.quality << " " << c.w << "x" << c.h << ")";
}

// A stand-in encoder whose output length is a function of quality and size, and a resampler
// that records what it was asked to do.
struct FakeCodec {
    // Has to be set before the first encode, because calling an empty std::function throws.
    std::function<std::uint64_t(int q, std::uint32_t w, std::uint32_t h)> size;
    std::vector<Call> calls;
    struct Resize {
        const std::uint8_t* src;
        std::uint32_t w, h, tw, th;
    };
    std::vector<Resize> resizes;
    // A copy of the pixels from the latest encode call, so a test can look at them after the
    // search has released its image.
    std::vector<std::uint8_t> last_pixels;
    int fail_at_call = 0;  // 1-based; 0 never
    // Makes resize calls fail, though they are still recorded first.
    bool fail_resize = false;

    // The returned lambdas capture this, so the FakeCodec must outlive the LimitCodec and must not
    // be moved while the search runs.
    LimitCodec codec() {
        LimitCodec c;
        c.encode = [this](const decode::DecodedImage& img, Format, std::uint8_t q,
                          const IsCancelled&) -> Result<Bytes> {
            // Four bytes per pixel with no row padding; widening to size_t first keeps the product
            // from wrapping at 32 bits.
            EXPECT_EQ(img.pixels.size(), std::size_t{img.width} * img.height * 4);
            // Recorded before the failure check, so a failing call counts too and fail_at_call = 1
            // hits the very first encode.
            calls.push_back({q, img.width, img.height});
            last_pixels.assign(img.pixels.begin(), img.pixels.end());
            if (fail_at_call == static_cast<int>(calls.size()))
                return fail(kImgErrCancelled);
            // Parentheses are needed here: they build a buffer of that length, while braces would
            // make a two-element list.
            return Bytes(size(q, img.width, img.height), 0);
        };
        c.resize = [this](std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                          std::uint32_t tw, std::uint32_t th) -> Result<Bytes> {
            // Keeps only the source address, which is enough to tell whether later shrinks read
            // the same buffer.
            resizes.push_back({src.data(), w, h, tw, th});
            if (fail_resize)
                return fail(kImgErrBroken);
            // The filler value 7 carries no picture; only the buffer length matters, as the next
            // encode call checks it against the new size.
            return Bytes(std::size_t{tw} * th * 4, 7);
        };
        return c;
    }
};

// Switches the limit on and leaves any option not set here at its default.
opts::Out limit_out(std::uint8_t quality, std::uint32_t limit_kb, bool shrink) {
    opts::Out out;
    out.quality = quality;
    out.limitOn = true;
    out.limitKb = limit_kb;
    out.shrink = shrink;
    out.bg = "#ffffff";
    return out;
}

// Each row fixes the whole call sequence, so a wasted or missing encoding fails even when the
// final result is right.
TEST(SizeLimit, SearchAndShrinkSequences) {
    using SizeFn = std::function<std::uint64_t(int, std::uint32_t, std::uint32_t)>;
    // Grows by 1000 bytes per quality step. With a limit of 50 the budget is 50 * 1024 = 51200
    // bytes, so 51 fits and 52 does not.
    const auto by_quality = [](int q, std::uint32_t, std::uint32_t) -> std::uint64_t {
        return static_cast<std::uint64_t>(q) * 1000;
    };
    struct Case {
        const char* name;
        Format format;
        std::uint8_t q;
        // Counted in units of 1024 bytes; a file of exactly limit_kb * 1024 bytes is accepted.
        std::uint32_t limit_kb;
        bool shrink;
        std::uint32_t w, h;
        SizeFn size;
        // The expected encode calls in order; resizes show up only as a changed size.
        std::vector<Call> calls;
        // On success: the quality and size; on failure the error text.
        int quality;
        std::uint32_t out_w, out_h;
        // nullptr marks a row that must succeed; otherwise this is the full wire text of the
        // error.
        const char* error;
    };
    // The order is the asked quality, then the lower of that and 20, then a bisection from 21 to
    // q-1. For 80 and 51200 bytes: 50 fits, 65, 57 and 53 do not, 51 fits, 52 does not, so 51
    // wins. At q 21 the range 21 to 20 is empty and the answer is 20. If the low quality is still
    // too big, the picture shrinks and the asked quality is tried first again. A long side of 16
    // ends the shrinking, while 17 still allows a pass.
    const Case cases[] = {
        {"fits at the asked quality",
         Format::Webp,
         80,
         100,
         false,
         40,
         30,
         by_quality,
         {{80, 40, 30}},
         80,
         40,
         30,
         nullptr},
        {"exactly the limit at the asked quality",
         Format::Jpg,
         80,
         50,
         false,
         40,
         30,
         [](int, std::uint32_t, std::uint32_t) -> std::uint64_t { return 50 * 1024; },
         {{80, 40, 30}},
         80,
         40,
         30,
         nullptr},
        {"binary search between 21 and q-1",
         Format::Webp,
         80,
         50,
         false,
         40,
         30,
         by_quality,
         {{80, 40, 30},
          {20, 40, 30},
          {50, 40, 30},
          {65, 40, 30},
          {57, 40, 30},
          {53, 40, 30},
          {51, 40, 30},
          {52, 40, 30}},
         51,
         40,
         30,
         nullptr},
        {"only 20 fits",
         Format::Jpg,
         80,
         50,
         false,
         40,
         30,
         [](int q, std::uint32_t, std::uint32_t) -> std::uint64_t {
             // Nothing above 20 fits, so the upper bound falls through 50, 35, 27, 23 and 21 until
             // the range is empty and the earlier result at 20 stands.
             return q == 20 ? 1000 : 100000;
         },
         {{80, 40, 30},
          {20, 40, 30},
          {50, 40, 30},
          {35, 40, 30},
          {27, 40, 30},
          {23, 40, 30},
          {21, 40, 30}},
         20,
         40,
         30,
         nullptr},
        {"q 21: no search range",
         Format::Jpg,
         21,
         20,
         false,
         40,
         30,
         by_quality,
         {{21, 40, 30}, {20, 40, 30}},
         20,
         40,
         30,
         nullptr},
        {"q 15 twice, then shrinks until it fits",
         Format::Webp,
         15,
         8,
         true,
         100,
         50,
         [](int, std::uint32_t w, std::uint32_t) -> std::uint64_t {
             // Length depends on width alone, against 8192 bytes: 10000 at width 100 and 8500 at
             // 85 are too big, 7600 at 76 fits. The second shrink uses the largest factor, 0.9: 85
             // * 0.9 = 76.5 and 42 * 0.9 = 37.8 floor to 76 and 37.
             return std::uint64_t{w} * 100;
         },
         {{15, 100, 50}, {15, 100, 50}, {15, 85, 42}, {15, 85, 42}, {15, 76, 37}},
         15,
         76,
         37,
         nullptr},
        {"factor clamped to 0.4",
         Format::Jpg,
         80,
         100,
         true,
         400,
         300,
         [](int q, std::uint32_t w, std::uint32_t) -> std::uint64_t {
             // Anything below the starting width fits, so a single shrink ends the search and its
             // size shows the factor used.
             if (w < 400)
                 return 1000;
             // The quality 20 size is 16 times the limit of 102400 bytes. The square root of 1/16
             // is 0.25, below the lower bound, so 0.4 applies and 400x300 becomes 160x120.
             return q == 20 ? 1638400 : 5000000;
         },
         {{80, 400, 300}, {20, 400, 300}, {80, 160, 120}},
         80,
         160,
         120,
         nullptr},
        {"shrinking off",
         Format::Webp,
         80,
         100,
         false,
         300,
         200,
         [](int q, std::uint32_t, std::uint32_t) -> std::uint64_t {
             // 1638400 / 1024 = 1600, the size in the expected error. It therefore reports the
             // quality 20 attempt and not the 2000000 bytes at quality 80.
             return q == 20 ? 1638400 : 2000000;
         },
         {{80, 300, 200}, {20, 300, 200}},
         0,
         0,
         0,
         "img.err.limit|100|1600|300|200"},
        {"long side of 16 never shrinks",
         Format::Webp,
         80,
         1,
         true,
         16,
         10,
         [](int, std::uint32_t, std::uint32_t) -> std::uint64_t { return 2000; },
         {{80, 16, 10}, {20, 16, 10}},
         0,
         0,
         0,
         "img.err.limit|1|2|16|10"},
        {"long side of 17 still shrinks",
         Format::Webp,
         80,
         1,
         true,
         17,
         17,
         [](int, std::uint32_t w, std::uint32_t) -> std::uint64_t { return w == 17 ? 2000 : 1000; },
         {{80, 17, 17}, {20, 17, 17}, {80, 11, 11}},
         80,
         11,
         11,
         nullptr},
        {"png ignores the limit",
         Format::Png,
         70,
         1,
         true,
         40,
         30,
         by_quality,
         {{70, 40, 30}},
         0,
         40,
         30,
         nullptr},
        {"lossless webp ignores the limit",
         Format::WebpLossless,
         70,
         1,
         true,
         40,
         30,
         by_quality,
         {{70, 40, 30}},
         0,
         40,
         30,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCodec fake;
        fake.size = c.size;
        auto r =
            encode_with_limit_using(make_picture(c.w, c.h), limit_out(c.q, c.limit_kb, c.shrink),
                                    c.format, never_cancelled(), fake.codec());
        // Checked before the outcome, so the sequence is verified for rows that end in an error as
        // well.
        EXPECT_EQ(fake.calls, c.calls);
        if (c.error != nullptr) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().wire(), c.error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(r->quality, c.quality);
        EXPECT_EQ(r->width, c.out_w);
        EXPECT_EQ(r->height, c.out_h);
        // Recomputes the length from the fake at the reported quality and size, which shows the
        // bytes belong to that attempt. Formats that ignore the limit report quality 0, so the
        // asked quality stands in: 70 * 1000 = 70000 bytes.
        EXPECT_EQ(r->bytes.size(), c.size(fake.calls.empty() ? 0
                                          : c.quality == 0   ? c.q
                                                             : c.quality,
                                          c.out_w, c.out_h));
    }
}

// A file that never fits must still end the search, after twelve passes of two encodings with
// eleven resizes between them.
TEST(SizeLimit, TwelvePassesThenTheUnmeasuredKey) {
    FakeCodec fake;
    // Always 10% over the limit: every shrink uses the largest factor, 0.9.
    fake.size = [](int, std::uint32_t, std::uint32_t) -> std::uint64_t { return 10240 + 1024; };
    const auto img = make_picture(200, 100);
    auto r = encode_with_limit_using(img, limit_out(80, 10, true), Format::Webp, never_cancelled(),
                                     fake.codec());
    ASSERT_FALSE(r.has_value());
    // The size is planned once more after the last pass: 60x28 times 0.9 floors to 54x25. Nothing
    // was encoded at that size, so the error carries "?" in place of a measured one.
    EXPECT_EQ(r.error().wire(), "img.err.limit|10|?|54|25");
    EXPECT_EQ(fake.calls.size(), 24U);
    ASSERT_EQ(fake.resizes.size(), 11U);
    // Every shrink starts from the pixels as received, never from an earlier shrink, while the
    // planned size compounds.
    const std::uint32_t planned[11][2] = {{180, 90}, {162, 81}, {145, 72}, {130, 64},
                                          {117, 57}, {105, 51}, {94, 45},  {84, 40},
                                          {75, 36},  {67, 32},  {60, 28}};
    // Sides are floored at every step and the next step starts from the floored value: 162 * 0.9 =
    // 145.8 gives 145, then 130.5 gives 130.
    for (std::size_t i = 0; i < fake.resizes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fake.resizes[i].src, fake.resizes[0].src);
        EXPECT_EQ(fake.resizes[i].w, 200U);
        EXPECT_EQ(fake.resizes[i].h, 100U);
        EXPECT_EQ(fake.resizes[i].tw, planned[i][0]);
        EXPECT_EQ(fake.resizes[i].th, planned[i][1]);
    }
}

TEST(SizeLimit, FailuresOfTheEncoderAndResamplerEndTheSearch) {
    {
        FakeCodec fake;
        fake.size = [](int q, std::uint32_t, std::uint32_t) -> std::uint64_t { return q * 1000; };
        // Call 1 at quality 80 is too big and call 2 at 20 fits, so call 3 is the first bisection
        // step. Its error must come back instead of the usable result at 20.
        fake.fail_at_call = 3;
        auto r = encode_with_limit_using(make_picture(40, 30), limit_out(80, 50, false),
                                         Format::Webp, never_cancelled(), fake.codec());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().wire(), "img.err.cancelled");
        EXPECT_EQ(fake.calls.size(), 3U);
    }
    {
        FakeCodec fake;
        // 1 MiB is over the 50 KiB limit at both 80 and 20, which forces a shrink and so reaches
        // the failing resampler.
        fake.size = [](int, std::uint32_t, std::uint32_t) -> std::uint64_t { return 1 << 20; };
        fake.fail_resize = true;
        auto r = encode_with_limit_using(make_picture(40, 30), limit_out(80, 50, true),
                                         Format::Webp, never_cancelled(), fake.codec());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().wire(), "img.err.broken");
        // Two encodings at the original size and none after the failed resize.
        EXPECT_EQ(fake.calls.size(), 2U);
    }
}

// JPEG has no alpha channel, so pixels are blended onto the background before encoding; WebP and
// PNG must receive theirs unchanged.
TEST(SizeLimit, JpgIsFlattenedOntoTheBackgroundFirst) {
    struct Case {
        const char* bg;
        Format format;
        std::array<std::uint8_t, 4> in;
        std::array<std::uint8_t, 4> out;
    };
    // Blending over black at alpha 128 gives 200 * 128 / 255 = 100.4, stored as 100. A background
    // that does not parse counts as white, alpha 0 yields the pure background, and alpha 255 keeps
    // the pixel.
    const Case cases[] = {
        {"#000000", Format::Jpg, {200, 100, 50, 128}, {100, 50, 25, 255}},
        {"nope", Format::Jpg, {0, 0, 0, 0}, {255, 255, 255, 255}},
        {"#336699", Format::Jpg, {9, 9, 9, 0}, {0x33, 0x66, 0x99, 255}},
        {"#336699", Format::Jpg, {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"#000000", Format::Webp, {200, 100, 50, 128}, {200, 100, 50, 128}},
        {"#000000", Format::Png, {200, 100, 50, 128}, {200, 100, 50, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bg) + " " + std::to_string(static_cast<int>(c.format)));
        // Flattening must not depend on the limit, so both settings have to hand the encoder the
        // same pixels.
        for (bool limit_on : {false, true}) {
            FakeCodec fake;
            fake.size = [](int, std::uint32_t, std::uint32_t) -> std::uint64_t { return 10; };
            // Built anew in each round because the call below moves it away.
            decode::DecodedImage img;
            img.width = 1;
            img.height = 1;
            img.pixels.assign(c.in.begin(), c.in.end());
            opts::Out out = limit_out(90, 100, false);
            out.limitOn = limit_on;
            out.bg = c.bg;
            auto r = encode_with_limit_using(std::move(img), out, c.format, never_cancelled(),
                                             fake.codec());
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(fake.last_pixels, Bytes(c.out.begin(), c.out.end()));
        }
    }
}

// Pixels are stored in the image's own colour space, so the background has to be converted into
// that space before blending.
TEST(SizeLimit, BackgroundIsTakenIntoTheImagesProfile) {
    const auto profile = testkit::adobe_rgb_like_profile();
    std::array<std::uint8_t, 4> expected{0x20, 0x80, 0xE0, 255};
    // Converts the colour in place, giving the value the flattened pixel should have.
    ASSERT_TRUE(testkit::lcms_transform_rgba({}, profile, expected));
    ASSERT_NE(expected[0], 0x20);  // the profile really moves the colour

    FakeCodec fake;
    fake.size = [](int, std::uint32_t, std::uint32_t) -> std::uint64_t { return 10; };
    decode::DecodedImage img;
    img.width = 2;
    img.height = 1;
    // One fully transparent pixel, which turns into the background, and one opaque pixel, which
    // must keep its numbers.
    img.pixels = {1, 2, 3, 0, 50, 60, 70, 255};
    img.icc = profile;
    opts::Out out = limit_out(90, 100, false);
    // The same colour as the bytes 0x20, 0x80, 0xE0 that expected started from.
    out.bg = "#2080e0";
    ASSERT_TRUE(
        encode_with_limit_using(std::move(img), out, Format::Jpg, never_cancelled(), fake.codec())
            .has_value());
    ASSERT_EQ(fake.last_pixels.size(), 8U);
    // Allows a difference of one per channel for rounding between the two conversions.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(fake.last_pixels[i], expected[i], 1) << i;
    EXPECT_EQ(fake.last_pixels[3], 255);
    // Only the background is converted; running the picture's own pixels through the profile would
    // change these values.
    EXPECT_EQ(Bytes(fake.last_pixels.begin() + 4, fake.last_pixels.end()),
              (Bytes{50, 60, 70, 255}));

    // A profile that cannot be converted into: the background would be wrong, so the image
    // fails before anything is encoded.
    FakeCodec untouched;
    untouched.size = fake.size;
    decode::DecodedImage unusable;
    unusable.width = 1;
    unusable.height = 1;
    unusable.pixels = {1, 2, 3, 0};
    unusable.icc = testkit::truncated_profile();
    auto failed = encode_with_limit_using(std::move(unusable), out, Format::Jpg, never_cancelled(),
                                          untouched.codec());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().key, kImgErrBroken);
    EXPECT_TRUE(untouched.calls.empty());
}

// With the real encoders and resampler.

std::pair<std::uint32_t, std::uint32_t> jpeg_size(const Bytes& file) {
    // Looks for a progressive frame header (0xC2). Its data holds one precision byte, then height
    // and width as big-endian pairs, so 08 00 C8 01 40 reads as 320 wide and 200 high.
    for (const auto& s : testing_util::jpeg_segments(file))
        if (s.marker == 0xC2 && s.data.size() >= 5)
            return {(std::uint32_t{s.data[3]} << 8) | s.data[4],
                    (std::uint32_t{s.data[1]} << 8) | s.data[2]};
    // Without such a header the size is 0x0, so a comparison with a real size fails.
    return {0, 0};
}

// The bytes returned must come from the quality reported, not from another step of the bisection.
TEST(SizeLimitReal, SearchResultIsTheEncodingAtTheChosenQuality) {
    const auto img = make_picture(160, 120, 9, false, 40);
    const Bytes at_85 = encode_image(img, Format::Jpg, 85, never_cancelled()).value();
    const Bytes at_20 = encode_image(img, Format::Jpg, 20, never_cancelled()).value();
    ASSERT_LT(at_20.size(), at_85.size());
    // A limit between the two sizes forces the search.
    const auto limit_kb = static_cast<std::uint32_t>((at_20.size() + at_85.size()) / 2 / 1024);
    // The division to whole KiB rounds down, so both sides are checked again: 85 must miss the
    // limit and 20 must meet it, or no bisection would run.
    ASSERT_GT(at_85.size(), std::size_t{limit_kb} * 1024);
    ASSERT_GT(limit_kb * 1024U, at_20.size());
    auto r = encode_with_limit(img, limit_out(85, limit_kb, false), Format::Jpg, never_cancelled());
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_LE(r->bytes.size(), std::size_t{limit_kb} * 1024);
    // Strictly above 20 shows that the bisection improved on the low-quality fallback.
    EXPECT_GT(r->quality, 20);
    EXPECT_LT(r->quality, 85);
    EXPECT_EQ(r->bytes, encode_image(img, Format::Jpg, r->quality, never_cancelled()).value());
}

TEST(SizeLimitReal, WebpSearchResultIsTheEncodingAtTheChosenQuality) {
    auto img = make_picture(160, 120, 4, true, 40);
    // Metadata is attached before the sizes are measured, so the limit and the final comparison
    // refer to the same input.
    img.exif = testing_util::counting_bytes(20);
    const std::size_t at_90 = encode_image(img, Format::Webp, 90, never_cancelled())->size();
    const std::size_t at_20 = encode_image(img, Format::Webp, 20, never_cancelled())->size();
    const auto limit_kb = static_cast<std::uint32_t>((at_20 + at_90) / 2 / 1024);
    ASSERT_GT(std::size_t{limit_kb} * 1024, at_20);
    ASSERT_LT(std::size_t{limit_kb} * 1024, at_90);
    auto r =
        encode_with_limit(img, limit_out(90, limit_kb, false), Format::Webp, never_cancelled());
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_GT(r->quality, 20);
    EXPECT_LT(r->quality, 90);
    EXPECT_EQ(r->bytes, encode_image(img, Format::Webp, r->quality, never_cancelled()).value());
}

TEST(SizeLimitReal, ShrinksUntilTheFileFits) {
    for (Format f : {Format::Jpg, Format::Webp}) {
        SCOPED_TRACE(static_cast<int>(f));
        const auto img = make_picture(320, 200, 3, false, 40);
        const std::size_t at_20 = encode_image(img, f, 20, never_cancelled())->size();
        // Aims at a third of the quality 20 size, so lowering quality alone cannot be enough; the
        // minimum of 1 keeps the limit from becoming zero.
        const auto limit_kb =
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(at_20 / 1024 / 3));
        ASSERT_GT(at_20, std::size_t{limit_kb} * 1024);
        auto r = encode_with_limit(img, limit_out(80, limit_kb, true), f, never_cancelled());
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_LE(r->bytes.size(), std::size_t{limit_kb} * 1024);
        EXPECT_LT(r->width, 320U);
        // Each pass floors both sides of the previous size, so the aspect drifts a little.
        EXPECT_NEAR(static_cast<double>(r->height), r->width * 200.0 / 320.0, 3.0);
        if (f == Format::Jpg) {
            // Reads the size from the file itself, so the reported size has to match what was
            // really encoded.
            EXPECT_EQ(jpeg_size(r->bytes), std::make_pair(r->width, r->height));
        } else {
            int w = 0;
            int h = 0;
            ASSERT_TRUE(WebPGetInfo(r->bytes.data(), r->bytes.size(), &w, &h));
            EXPECT_EQ(std::make_pair(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)),
                      std::make_pair(r->width, r->height));
        }
    }
}

// With a limit of 1 KiB the search needs more than two encodings, so it is still running when the
// callback asks it to stop.
TEST(SizeLimitReal, CancellationEndsTheSearch) {
    std::atomic<int> asked{0};
    // Lets the first two encodings start, then asks to stop.
    auto r = encode_with_limit(make_picture(160, 120), limit_out(85, 1, true), Format::Jpg,
                               [&] { return asked.fetch_add(1) >= 2; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().wire(), "img.err.cancelled");
    // fetch_add returns the old count, so the answers are false, false, true. A total of 3 shows
    // that nothing asked again after the stop.
    EXPECT_EQ(asked.load(), 3);
}

}  // namespace
}  // namespace mirvo::encode
