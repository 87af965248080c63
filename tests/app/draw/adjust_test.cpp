/*
 * Checks the in-place colour adjustments on RGBA pixels, four bytes each: the brightness and
 * contrast table, saturation, sharpening, and apply_adjust, which takes all the amounts at once.
 * Small cases worked out by hand fix the exact rounding and clamping. Broad sweeps then compare
 * saturation and sharpening with plain formulas written out in the tests, run through
 * on_every_vector_target so that vector code has to give the same bytes. Since the functions
 * overwrite their input, the tests keep or rebuild the source picture to compare with, and alpha
 * must come through unchanged.
 */
#include "app/draw/adjust.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/vector_targets.h"

namespace mirvo::draw {
namespace {

using testkit::on_every_vector_target;
using testkit::TestImage;

TEST(BrightnessContrast, MapsKnownChannelValues) {
    struct Case {
        float brightness;
        float contrast;
        std::vector<std::pair<int, int>> map;  // channel in -> channel out
    };
    // The rows fit (in + b - 127.5) * k + 127.5, rounded and clamped to 0..255. Brightness is
    // added before contrast scales: 50 becomes 62.7, then -64.8 * 1.3 + 127.5 = 43.26, so 43;
    // adding it afterwards would give 39. The middle is 127.5, not 128, which is why k = 0 rounds
    // to 128 and k = 2.5 sends 127 to 126 and 128 to 129.
    const Case cases[] = {
        // b = 12.7, k = 1.3.
        {10, 20, {{0, 0}, {50, 43}, {100, 108}, {127, 143}, {128, 145}, {200, 238}, {250, 255}}},
        // k = 0: everything lands on the middle.
        {0, -100, {{0, 128}, {1, 128}, {127, 128}, {200, 128}, {255, 128}}},
        // Brightness alone shifts by 1.27 per step.
        {100, 0, {{0, 127}, {100, 227}, {128, 255}}},
        {-100, 0, {{0, 0}, {127, 0}, {200, 73}}},
        // Full contrast: k = 2.5.
        {0, 100, {{0, 0}, {100, 59}, {127, 126}, {128, 129}, {200, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "brightness " << c.brightness << " contrast " << c.contrast);
        const auto table = brightness_contrast_table(c.brightness, c.contrast);
        for (const auto& [in, out] : c.map)
            EXPECT_EQ(table[static_cast<std::size_t>(in)], out) << in;
    }
}

TEST(Adjust, ZeroAmountsChangeNothingAndAlphaIsNeverTouched) {
    const TestImage src = testkit::distinct_pixels(16, 16, testkit::Alpha::Varying);
    const opts::Adjust cases[] = {
        {true, 0, 0, 0, 0},
        {true, 30, -40, 60, 80},
        {true, -100, 100, -100, 100},
    };
    for (const opts::Adjust& a : cases) {
        SCOPED_TRACE(testing::Message() << a.brightness << "/" << a.contrast << "/" << a.saturation
                                        << "/" << a.sharpen);
        TestImage img = src;
        apply_adjust(img.pixels, img.width, img.height, a);
        bool any_colour_changed = false;
        // Alpha is checked on each pixel, while for colour one changed channel anywhere is enough,
        // since clamping or grey input can leave single pixels as they were.
        for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
            ASSERT_EQ(img.pixels[i + 3], src.pixels[i + 3]);
            for (std::size_t c = 0; c < 3; ++c)
                any_colour_changed |= img.pixels[i + c] != src.pixels[i + c];
        }
        // Derived from the amounts, so a new row needs no expected flag of its own.
        const bool expect_change =
            a.brightness != 0 || a.contrast != 0 || a.saturation != 0 || a.sharpen != 0;
        EXPECT_EQ(any_colour_changed, expect_change);
    }
}

TEST(Saturation, KnownPixels) {
    struct Case {
        float saturation;
        std::uint8_t in[3];
        std::uint8_t out[3];
    };
    // Each channel moves away from the grey value Y by the factor f = 1 + saturation / 100. In the
    // first row 200 gives (200 - 124.2) * 1.5 + 124.2 = 237.9, so 238, and 50 gives 12.9, so 13.
    // For pure red Y is about 76 and f is 2, which pushes red above 255 and the others below 0.
    const Case cases[] = {
        {50, {200, 100, 50}, {238, 88, 13}},      // Y = 124.2, f = 1.5.
        {-100, {200, 100, 50}, {124, 124, 124}},  // Grey at round(Y).
        {-100, {10, 20, 250}, {43, 43, 43}},      // Y = 2.99 + 11.74 + 28.5 = 43.23.
        {100, {128, 128, 128}, {128, 128, 128}},  // Grey stays grey.
        {100, {255, 0, 0}, {255, 0, 0}},          // Clamped at both ends.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.saturation << " on " << int(c.in[0]) << ","
                                        << int(c.in[1]) << "," << int(c.in[2]));
        std::vector<std::uint8_t> px = {c.in[0], c.in[1], c.in[2], 77};
        apply_saturation(px, c.saturation);
        EXPECT_EQ(px, (std::vector<std::uint8_t>{c.out[0], c.out[1], c.out[2], 77}));
    }
}

// The kernel rounds by truncating a clamped value; check it against the plain formula with
// std::round over many pixels and amounts, ties and near-ties included.
TEST(Saturation, AgreesWithThePlainFormulaEverywhere) {
    // The steps give 86 * 52 * 37 = 165,464 pixels. Red and green reach both 0 and 255; blue stops
    // at 252.
    std::vector<std::uint8_t> px;
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 7) {
                px.insert(px.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255});
            }
        }
    }
    on_every_vector_target([&] {
        for (float s : {-100.0F, -73.3F, -50.0F, -1.0F, 0.5F, 10.0F, 33.0F, 50.0F, 99.9F, 100.0F}) {
            SCOPED_TRACE(s);
            std::vector<std::uint8_t> got = px;
            apply_saturation(got, s);
            const float f = s / 100.0F + 1.0F;
            for (std::size_t i = 0; i < px.size(); i += 4) {
                // The grouping of the float sum is part of the expected result: adding in another
                // order can change the last bit and, close to a tie, the rounded channel.
                const float y = (px[i] * 0.299F + px[i + 1] * 0.587F) + px[i + 2] * 0.114F;
                for (std::size_t c = 0; c < 3; ++c) {
                    const float v = std::round((px[i + c] - y) * f + y);
                    // Clamping comes before the conversion to int, and std::round has already
                    // taken halves away from zero.
                    const int want = v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
                    // A plain compare first keeps the loop quick; the assertion reports.
                    if (got[i + c] != want) {
                        ASSERT_EQ(got[i + c], want) << "pixel " << i / 4 << " channel " << c;
                    }
                }
                if (got[i + 3] != 255) {
                    ASSERT_EQ(got[i + 3], 255) << "pixel " << i / 4;
                }
            }
        }
    });
}

TEST(Sharpen, StrengthAndTheWorkedExample) {
    // The values fit amount * 4.096 cut to a whole number: 204.8, 409.6 and 40.96 lose their
    // fractions. Since the delta is later divided by 4096, an amount of 100 adds about a tenth of
    // the high-pass value.
    EXPECT_EQ(sharpen_strength(50), 204);
    EXPECT_EQ(sharpen_strength(100), 409);
    EXPECT_EQ(sharpen_strength(10), 40);
    EXPECT_EQ(sharpen_strength(0), 0);

    // A 3 x 3 grey picture of 100 with a centre of 200, sharpened by 50.
    TestImage img = testkit::solid(3, 3, 100, 100, 100, 200);
    img.at(1, 1)[0] = img.at(1, 1)[1] = img.at(1, 1)[2] = 200;
    apply_adjust(img.pixels, 3, 3, opts::Adjust{true, 0, 0, 0, 50});
    // Centre: 12 * 200 - 2 * 400 - 400 = 1200, and 1200 * 204 / 4096 = 59, giving 259 before the
    // clamp. A side neighbour has 1200 - 2 * 500 - 400 = -200, so -9 and 91. A corner has -100, so
    // -4 and 96.
    const int want[3][3] = {{96, 91, 96}, {91, 259, 91}, {96, 91, 96}};
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) {
            const int v = std::min(want[y][x], 255);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(img.at(x, y)[c], v) << x << "," << y;
            EXPECT_EQ(img.at(x, y)[3], 200);
        }
    }
}

TEST(Sharpen, UniformPicturesAndThinStripsStayUnchanged) {
    // The kernel weights sum to zero, 12 - 4 * 2 - 4 * 1, so flat colour gives a delta of 0 as
    // long as missing neighbours repeat the edge pixel. The sizes with a side of 1 or 2 have no
    // interior pixel at all.
    for (auto [w, h] : {std::pair{1u, 1u}, {1u, 7u}, {9u, 1u}, {2u, 2u}, {33u, 5u}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        TestImage img = testkit::solid(w, h, 37, 180, 90, 10);
        const TestImage before = img;
        apply_sharpen(img.pixels, w, h, sharpen_strength(100));
        EXPECT_EQ(img.pixels, before.pixels);
    }
}

// Negative high-pass values divide toward zero: -100 * 204 / 4096 is -4, not -5.
TEST(Sharpen, NegativeDeltasTruncateTowardZero) {
    TestImage img = testkit::solid(3, 3, 100, 100, 100);
    img.at(1, 1)[0] = img.at(1, 1)[1] = img.at(1, 1)[2] = 200;
    apply_sharpen(img.pixels, 3, 3, 204);
    EXPECT_EQ(img.at(0, 0)[0], 96);  // h = -100 at the corners.
    // A wider picture: the interior loop must agree with the edge handling.
    TestImage wide = testkit::solid(8, 3, 100, 100, 100);
    wide.at(4, 1)[0] = wide.at(4, 1)[1] = wide.at(4, 1)[2] = 200;
    apply_sharpen(wide.pixels, 8, 3, 204);
    EXPECT_EQ(wide.at(4, 1)[0], 255);
    EXPECT_EQ(wide.at(3, 1)[1], 91);
    EXPECT_EQ(wide.at(5, 0)[2], 96);
    // Two columns from the bright pixel, so outside the kernel's reach of one, and unchanged.
    EXPECT_EQ(wide.at(6, 1)[0], 100);
}

// The vector path covers the middle of each row and the plain code the edges and the rest;
// both must match the written kernel on pictures of many widths.
TEST(Sharpen, AgreesWithThePlainKernelOnEveryWidth) {
    on_every_vector_target([&] {
        // Without its two edge columns a row has w - 2 interior pixels, here 0, 1, 3, 7, 15, 16,
        // 29, 64 and 128: some full powers of two and some that leave a remainder.
        for (std::uint32_t w : {2u, 3u, 5u, 9u, 17u, 18u, 31u, 66u, 130u}) {
            SCOPED_TRACE(w);
            const std::uint32_t h = 4;
            TestImage img = testkit::photo_like(w, h, w, testkit::Alpha::Varying);
            // Hard edges so that deltas of both signs and clamping occur.
            for (std::uint32_t x = 0; x < w; x += 3)
                img.at(x, 1)[0] = img.at(x, 2)[2] = 255;
            for (std::uint32_t x = 1; x < w; x += 4)
                img.at(x, 2)[1] = 0;
            // The expected values need the neighbours as they were before sharpening, and img is
            // overwritten in place.
            const TestImage src = img;
            const std::int32_t strength = sharpen_strength(77);
            apply_sharpen(img.pixels, w, h, strength);
            const auto luma = [&](std::int64_t x, std::int64_t y) {
                // Coordinates are signed so that x - 1 can be -1 at the left edge, where the clamp
                // turns it into column 0.
                x = std::clamp<std::int64_t>(x, 0, w - 1);
                y = std::clamp<std::int64_t>(y, 0, h - 1);
                const std::uint8_t* p =
                    src.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                // The weights add up to 256, so a grey pixel keeps its exact value; the 128 rounds
                // to nearest.
                return static_cast<std::int32_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
            };
            for (std::int64_t y = 0; y < h; ++y) {
                for (std::int64_t x = 0; x < w; ++x) {
                    const std::int32_t hp =
                        12 * luma(x, y) -
                        2 * (luma(x, y - 1) + luma(x, y + 1) + luma(x - 1, y) + luma(x + 1, y)) -
                        (luma(x - 1, y - 1) + luma(x + 1, y - 1) + luma(x - 1, y + 1) +
                         luma(x + 1, y + 1));
                    // Must stay a division. A right shift would round negative values down: -200 *
                    // 204 / 4096 is -9, but the shift gives -10.
                    const std::int32_t delta = hp * strength / 4096;
                    const auto ux = static_cast<std::uint32_t>(x);
                    const auto uy = static_cast<std::uint32_t>(y);
                    for (int c = 0; c < 3; ++c) {
                        // One delta, taken from luma, is added to all three channels, and each is
                        // clamped separately.
                        ASSERT_EQ(img.at(ux, uy)[c], std::clamp(src.at(ux, uy)[c] + delta, 0, 255))
                            << x << "," << y << " channel " << c;
                    }
                    ASSERT_EQ(img.at(ux, uy)[3], src.at(ux, uy)[3]);
                }
            }
        }
    });
}

}  // namespace
}  // namespace mirvo::draw
