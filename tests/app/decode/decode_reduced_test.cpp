/*
 * Writes small JPEG, PNG and WebP files in memory and decodes them with a minimum for the longer
 * side, checking which size comes back. A table of sizes pins down the choice of scale. Further
 * tests compare a reduced decode with a full one of the same bytes, cut a file short, and show
 * that PNG and WebP ignore the minimum.
 */
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "app/decode/decode.h"
#include "support/fixtures.h"

namespace mirvo::decode {
namespace {

using testkit::Bytes;

struct ReducedCase {
    const char* name;
    std::uint32_t w, h, min_long_side;
    std::uint32_t out_w, out_h;
};

// libjpeg gives ceil(side / denominator); the smallest denominator of 8, 4, 2 whose longer side
// still reaches the minimum wins.
TEST(DecodeReduced, JpegScaleKeepsTheLongerSideAtLeastTheMinimum) {
    // For 4152 x 100 an eighth gives 519, one below 520, so a quarter is taken: 1038 x 25. In the
    // portrait row 4800 / 8 = 600 passes 260, although the width drops to ceil(37.5) = 38.
    const ReducedCase cases[] = {
        {"an eighth on the bound", 4160, 100, 520, 520, 13},
        {"one short of an eighth: a quarter", 4152, 100, 520, 1038, 25},
        {"a half on the bound", 1040, 1000, 520, 520, 500},
        {"nothing reaches: full size", 1000, 1000, 520, 1000, 1000},
        {"portrait", 300, 4800, 260, 38, 600},
        {"a minimum of 1", 64, 48, 1, 8, 6},
    };
    for (const ReducedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = testkit::write_jpeg(testkit::solid(c.w, c.h, 200, 90, 30));
        auto r = decode_image_reduced(file, c.min_long_side);
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(r->width, c.out_w);
        EXPECT_EQ(r->height, c.out_h);
        EXPECT_EQ(r->pixels.size(), std::size_t{c.out_w} * c.out_h * 4);
        EXPECT_EQ(r->kind, SourceKind::Jpeg);
    }
}

TEST(DecodeReduced, KeepsMetadataColoursAndErrors) {
    testkit::JpegOptions jo;
    jo.exif = testkit::make_exif(testkit::ByteOrder::Big, 6);
    jo.icc = testkit::fake_icc();
    for (const testkit::JpegColor color : {testkit::JpegColor::YCbCr, testkit::JpegColor::Cmyk}) {
        SCOPED_TRACE(static_cast<int>(color));
        jo.color = color;
        const Bytes file = testkit::write_jpeg(testkit::solid(2000, 1000, 200, 90, 30), jo);
        auto full = decode_image(file);
        // An eighth of 2000 is 250, below 260, so the quarter scale applies and the width is 500.
        // Orientation 6 is only reported; applying it would swap the sides.
        auto small = decode_image_reduced(file, 260);
        ASSERT_TRUE(full.has_value() && small.has_value());
        EXPECT_EQ(small->width, 500u);
        EXPECT_EQ(small->orientation, 6);
        EXPECT_EQ(small->icc, full->icc);
        EXPECT_EQ(small->exif, full->exif);
        // Index 4 * 1000 is a different position in each image, which is harmless because the
        // source is one solid colour. The tolerance of 3 leaves room for rounding.
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_NEAR(small->pixels[4 * 1000 + ch], full->pixels[4 * 1000 + ch], 3) << ch;
        }
    }

    const Bytes file = testkit::write_jpeg(testkit::photo_like(640, 480, 2));
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 3 / 4));
    // 640 / 4 = 160 still reaches 100, so the cut file goes through a scaled decode.
    auto r = decode_image_reduced(cut, 100);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().key, "img.err.cut");
}

TEST(DecodeReduced, OtherFormatsDecodeAtFullSize) {
    const testkit::TestImage img = testkit::distinct_pixels(200, 120);
    for (const Bytes& file : {testkit::write_png(img), testkit::write_webp(img)}) {
        // A JPEG of this size would shrink to 25 x 15 here, since 200 / 8 is still above 10.
        auto r = decode_image_reduced(file, 10);
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(r->width, 200u);
        EXPECT_EQ(r->height, 120u);
    }
}

}  // namespace
}  // namespace mirvo::decode
