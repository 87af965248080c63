/*
 * Pins the picture steps with fixed sizes, pixels and error keys. Small helpers turn a test bitmap
 * into a DecodedImage and build options with a known order; a test then switches on what it needs
 * and calls apply_steps, which edits the picture in place and reports failure through Result.
 * Geometry is checked on numbers alone, through crop_rect, plan_output_size and fit_resize, and
 * then on real pixels. Further tests cover step order, cancellation, orientation and colour
 * profiles, and the last two compare decode_and_apply_steps with decoding and editing separately.
 */
#include "app/draw/steps.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/decode/decode.h"
#include "app/draw/icc.h"
#include "base/msg_keys.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"

namespace mirvo::draw {
namespace {

using opts::ResizeMode;
using testkit::ByteOrder;
using testkit::Bytes;
using testkit::TestImage;

// Copies pixels and size only. Orientation, icc and exif keep the defaults of DecodedImage, so a
// test that depends on one of them sets it after this call.
decode::DecodedImage to_decoded(const TestImage& img) {
    decode::DecodedImage d;
    d.pixels.assign(img.pixels.begin(), img.pixels.end());
    d.width = img.width;
    d.height = img.height;
    return d;
}

// Starts from a default-constructed Opts and fixes only the order. Being listed there is not
// enough for a step to run, since it also needs its on flag, so a test can enable one step without
// touching the order.
opts::Opts base_opts() {
    opts::Opts o;
    o.order = {"crop", "resize", "adjust", "logo"};
    return o;
}

// Builds a resize that is switched on. Width and Long read their limit from w, Height reads it
// from h and Box reads both, so callers pass 0 for a side that is not read. With pad the result is
// exactly w x h, and a bg of "none" leaves the border transparent.
opts::Resize resize(ResizeMode mode, std::uint32_t w, std::uint32_t h, bool enlarge = false,
                    bool pad = false, std::string bg = "none") {
    opts::Resize r;
    r.on = true;
    r.mode = mode;
    r.w = w;
    r.h = h;
    r.enlarge = enlarge;
    r.pad = pad;
    r.bg = std::move(bg);
    return r;
}

// w and h form a ratio, not a size in pixels. fx and fy split the space left over: 0 keeps the
// left or top edge, 1 the right or bottom edge, and 0.5 the centre.
opts::Crop crop(double w, double h, double fx = 0.5, double fy = 0.5) {
    return opts::Crop{true, w, h, fx, fy};
}

TEST(CropRect, RatioAndFocus) {
    struct Case {
        opts::Crop crop;
        std::uint32_t w, h;
        Rect want;
    };
    // The largest rectangle of the ratio is taken, then the leftover is multiplied by the focus,
    // with halves rounded up. For 16:9 on 1000 x 1000 the leftover height is 1000 - 563 = 437, and
    // 437 * 0.5 = 218.5 gives 219. For 0.01:1 on 100 x 100 the single column leaves 99, and 49.5
    // gives 50.
    const Case cases[] = {
        {crop(1, 1), 4000, 3000, {500, 0, 3000, 3000}},
        {crop(1, 1, 1, 0), 4000, 3000, {1000, 0, 3000, 3000}},
        {crop(1, 1, 0, 1), 3000, 4000, {0, 1000, 3000, 3000}},
        {crop(4, 3), 4000, 3000, {0, 0, 4000, 3000}},              // Its own ratio.
        {crop(16, 9, 0.5, 0.5), 1000, 1000, {0, 219, 1000, 563}},  // 1000 / 1.777.. = 562.5 -> 563.
        {crop(0.01, 1), 100, 100, {50, 0, 1, 100}},  // Clamped to at least one column.
        {crop(100, 1), 100, 100, {0, 50, 100, 1}},
        {crop(1, 1, 0.5, 0.5), 1, 1, {0, 0, 1, 1}},
        {crop(3, 2, 0.25, 0.5), 1000, 300, {138, 0, 450, 300}},  // (1000 - 450) * 0.25 = 137.5.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.crop.w << ":" << c.crop.h << " on " << c.w << "x" << c.h);
        EXPECT_EQ(crop_rect(c.crop, c.w, c.h), c.want);
    }
}

// Every size case runs twice: through plan_output_size and through apply_steps on real
// pixels; both must give the same size.
TEST(PlanOutputSize, EqualsTheSizeApplyStepsProduces) {
    // A row holds the order and both geometry steps, so it describes its run completely; want is
    // the size after the last listed step.
    struct Case {
        const char* name;
        std::vector<std::string> order;
        opts::Crop crop;
        opts::Resize resize;
        std::uint32_t w, h;
        Size want;
    };
    const opts::Crop off_crop{};
    const opts::Resize off_resize{};
    // The two orders differ only in which of crop and resize comes first. For 400 x 200 with a
    // square crop and width 50, crop first gives 200 x 200 and then 50 x 50, while resize first
    // gives 50 x 25 and then 25 x 25.
    const std::vector<std::string> cr = {"crop", "resize", "adjust", "logo"};
    const std::vector<std::string> rc = {"resize", "crop", "adjust", "logo"};
    // Sides are rounded to the nearest pixel but kept at 1 or more: 80 * 200 / 120 = 133.3 gives
    // 133, and 1 * 10 / 1000 = 0.01 gives 1. Names are matched by exact case, so "Resize" is
    // skipped like "blur". In the last row 64 x 64 is cropped to 64 x 32, framed to 20 x 20 and
    // cropped again to 20 x 10.
    const Case cases[] = {
        {"nothing on", cr, off_crop, off_resize, 300, 200, {300, 200}},
        {"empty order", {}, crop(1, 1), resize(ResizeMode::Width, 10, 10), 300, 200, {300, 200}},
        {"long shrink", cr, off_crop, resize(ResizeMode::Long, 100, 0), 300, 400, {75, 100}},
        {"long no enlarge", cr, off_crop, resize(ResizeMode::Long, 100, 0), 50, 40, {50, 40}},
        {"long enlarge", cr, off_crop, resize(ResizeMode::Long, 200, 0, true), 120, 80, {200, 133}},
        {"width", cr, off_crop, resize(ResizeMode::Width, 200, 0), 100, 50, {100, 50}},
        {"width enlarge",
         cr,
         off_crop,
         resize(ResizeMode::Width, 200, 0, true),
         100,
         50,
         {200, 100}},
        {"width to a line", cr, off_crop, resize(ResizeMode::Width, 10, 0), 1000, 1, {10, 1}},
        {"height", cr, off_crop, resize(ResizeMode::Height, 0, 30), 90, 60, {45, 30}},
        {"box", cr, off_crop, resize(ResizeMode::Box, 108, 108), 400, 300, {108, 81}},
        {"box pad",
         cr,
         off_crop,
         resize(ResizeMode::Box, 108, 108, false, true, "#ffffff"),
         400,
         300,
         {108, 108}},
        {"box pad small source",
         cr,
         off_crop,
         resize(ResizeMode::Box, 108, 108, false, true, "#000000"),
         40,
         30,
         {108, 108}},
        {"box pad none",
         cr,
         off_crop,
         resize(ResizeMode::Box, 100, 100, false, true, "none"),
         300,
         200,
         {100, 100}},
        {"crop then resize", cr, crop(1, 1), resize(ResizeMode::Width, 50, 0), 400, 200, {50, 50}},
        {"resize then crop", rc, crop(1, 1), resize(ResizeMode::Width, 50, 0), 400, 200, {25, 25}},
        {"crop only", cr, crop(16, 9), off_resize, 160, 160, {160, 90}},
        {"unknown entries skipped",
         {"blur", "crop", "Resize"},
         crop(1, 1),
         resize(ResizeMode::Width, 5, 0),
         40,
         20,
         {20, 20}},
        {"twice listed runs twice",
         {"crop", "resize", "crop"},
         crop(2, 1),
         resize(ResizeMode::Box, 20, 20, false, true, "#ffffff"),
         64,
         64,
         {20, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opts::Opts o = base_opts();
        o.order = c.order;
        o.crop = c.crop;
        o.resize = c.resize;
        // Planning sees only the options and the source size, so its rounding and clamping have to
        // agree with the pixel code; a difference of one pixel shows up here.
        EXPECT_EQ(plan_output_size(o, c.w, c.h), c.want);

        decode::DecodedImage img = to_decoded(testkit::photo_like(c.w, c.h));
        ASSERT_TRUE(apply_steps(img, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
        EXPECT_EQ((Size{img.width, img.height}), c.want);
        // Four bytes per pixel. The buffer length is checked as well, since width and height could
        // be right while the buffer still had the length of an earlier step.
        EXPECT_EQ(img.pixels.size(), std::size_t{c.want.w} * c.want.h * 4);
    }
}

// Photo-sized examples of the fit rule, without pixels.
TEST(PlanOutputSize, PhotoSizedExamples) {
    struct Case {
        opts::Crop crop;
        opts::Resize resize;
        std::uint32_t w, h;
        Size want;
    };
    const opts::Crop off_crop{};
    // Planning does not apply the frame limit: 1000 x 5000 widened to 60000 is reported as 60000 x
    // 300000, a size that apply_steps refuses. Without enlarge a picture smaller than the limit
    // keeps its size, yet a padded box still gets its full frame, as 300 x 200 does in 1080 x
    // 1080.
    const Case cases[] = {
        {off_crop, resize(ResizeMode::Long, 2000, 0), 4000, 3000, {2000, 1500}},
        {off_crop, resize(ResizeMode::Long, 2000, 0), 1200, 800, {1200, 800}},
        {off_crop, resize(ResizeMode::Long, 2000, 0, true), 1200, 800, {2000, 1333}},
        {off_crop, resize(ResizeMode::Long, 1000, 0), 3000, 4000, {750, 1000}},
        {off_crop, resize(ResizeMode::Width, 2000, 0), 1000, 500, {1000, 500}},
        {off_crop, resize(ResizeMode::Width, 2000, 0, true), 1000, 500, {2000, 1000}},
        {off_crop, resize(ResizeMode::Box, 1080, 1080), 4000, 3000, {1080, 810}},
        {off_crop,
         resize(ResizeMode::Box, 1080, 1080, false, true, "#ffffff"),
         4000,
         3000,
         {1080, 1080}},
        {off_crop,
         resize(ResizeMode::Box, 1080, 1080, false, true, "#ffffff"),
         300,
         200,
         {1080, 1080}},
        {off_crop, resize(ResizeMode::Width, 60000, 0, true), 1000, 5000, {60000, 300000}},
        {crop(1, 1), opts::Resize{}, 4000, 3000, {3000, 3000}},
        {crop(1, 1), resize(ResizeMode::Box, 1000, 1000), 4000, 3000, {1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " to " << c.resize.w << "x" << c.resize.h);
        opts::Opts o = base_opts();
        o.crop = c.crop;
        o.resize = c.resize;
        EXPECT_EQ(plan_output_size(o, c.w, c.h), c.want);
    }
    // Inside a padded frame the picture itself is scaled to fit: 3000 x 2000 into 1000 x 1000.
    EXPECT_EQ(fit_resize(resize(ResizeMode::Box, 1000, 1000, false, true, "#ffffff"), 3000, 2000),
              (ResizeFit{{1000, 667}, {1000, 1000}}));
}

TEST(ApplySteps, CropKeepsTheFocusedPixels) {
    const TestImage src = testkit::distinct_pixels(60, 40, testkit::Alpha::Varying);
    opts::Opts o = base_opts();
    // A square from 60 x 40 is 40 x 40, which leaves 20 columns, and 20 * 0.25 = 5 puts the left
    // edge at column 5. The full height is used, so fy has nothing to shift.
    o.crop = crop(1, 1, 0.25, 0.0);
    decode::DecodedImage img = to_decoded(src);
    ASSERT_TRUE(apply_steps(img, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
    ASSERT_EQ(img.width, 40U);
    ASSERT_EQ(img.height, 40U);
    for (std::uint32_t y = 0; y < 40; ++y) {
        // Compares the 160 bytes of a row with the source from column 5 on. Alpha is included, so
        // a crop that altered colours by their alpha would fail just like one that is off by a
        // column.
        ASSERT_EQ(std::memcmp(img.pixels.data() + y * 40 * 4, src.at(5, y), 40 * 4), 0) << y;
    }
}

TEST(ApplySteps, PaddingFillsTheFrameAroundTheCentredPicture) {
    opts::Opts o = base_opts();
    // The fill is read as red, green and blue in hex and drawn opaque, which makes the border 32,
    // 64, 128, 255.
    o.resize = resize(ResizeMode::Box, 100, 100, false, true, "#204080");
    decode::DecodedImage img = to_decoded(testkit::solid(300, 200, 10, 200, 30));
    ASSERT_TRUE(apply_steps(img, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
    ASSERT_EQ(img.width, 100U);
    ASSERT_EQ(img.height, 100U);
    // Scaled to 100 x 67, placed at row (100 - 67) / 2 = 16.
    const auto px = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = img.pixels.data() + (y * 100 + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    const std::vector<int> fill = {0x20, 0x40, 0x80, 255};
    // The border has 33 rows, and halving drops the remainder, so 16 lie above and 17 below. The
    // picture covers rows 16 to 82, which makes 15 and 83 the nearest fill rows.
    EXPECT_EQ(px(50, 15), fill);
    EXPECT_EQ(px(50, 83), fill);
    // Opposite corners of the picture. A source of one colour keeps its exact value when scaled,
    // so an edge mixed with the fill would show as a different number.
    EXPECT_EQ(px(0, 16), (std::vector<int>{10, 200, 30, 255}));
    EXPECT_EQ(px(99, 82), (std::vector<int>{10, 200, 30, 255}));
}

TEST(ApplySteps, PaddingWithoutAColourLeavesATransparentBorder) {
    opts::Opts o = base_opts();
    o.resize = resize(ResizeMode::Box, 100, 100, false, true, "none");
    // The alpha of 100 has to survive scaling and placing, because without a fill colour nothing
    // is blended beneath the picture.
    decode::DecodedImage img = to_decoded(testkit::solid(300, 200, 10, 200, 30, 100));
    ASSERT_TRUE(apply_steps(img, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
    ASSERT_EQ(img.width, 100U);
    ASSERT_EQ(img.height, 100U);
    for (std::uint32_t y = 0; y < 100; ++y) {
        // 16 + 67 = 83 is the first row below the picture. Border pixels have to be zero in colour
        // as well as in alpha.
        const bool inside = y >= 16 && y < 83;
        const std::uint8_t* p = img.pixels.data() + (y * 100 + 50) * 4;
        const std::vector<int> want =
            inside ? std::vector<int>{10, 200, 30, 100} : std::vector<int>{0, 0, 0, 0};
        ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), want) << y;
    }
}

TEST(ApplySteps, PaddingOfAPictureThatAlreadyFits) {
    TestImage src = testkit::distinct_pixels(20, 10, testkit::Alpha::Varying);
    // One half-transparent pixel and one fully transparent pixel give results that can be worked
    // out when the picture is flattened below.
    src.at(3, 3)[0] = 200;
    src.at(3, 3)[1] = 100;
    src.at(3, 3)[2] = 50;
    src.at(3, 3)[3] = 128;
    src.at(4, 3)[3] = 0;
    opts::Opts o = base_opts();

    // Without a colour the picture stays byte for byte as it was.
    o.resize = resize(ResizeMode::Box, 20, 10, false, true, "none");
    decode::DecodedImage same = to_decoded(src);
    ASSERT_TRUE(apply_steps(same, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
    EXPECT_EQ(same.pixels, src.pixels);

    // With a colour it is flattened onto it and fully opaque.
    o.resize.bg = "#000000";
    decode::DecodedImage flat = to_decoded(src);
    ASSERT_TRUE(apply_steps(flat, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
    for (std::size_t i = 3; i < flat.pixels.size(); i += 4)
        ASSERT_EQ(flat.pixels[i], 255);
    // In the sum below, t is 128 * 255 for the picture, k is 127 * 255 for the fill and u is 255 *
    // 255. Black adds nothing, and 32512 is half of u rounded down, so the division rounds to the
    // nearest value: 200 * 128 / 255 = 100.4 gives 100, while 100 and 50 give 50.2 and 25.1, so 50
    // and 25.
    const std::uint8_t* p = flat.pixels.data() + (3 * 20 + 3) * 4;
    // t = 32640, k = 32385, u = 65025: (200 * 32640 + 32512) / 65025 = 100.
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{100, 50, 25}));
    // With alpha 0 the pixel takes the fill entirely, whatever colour it stored.
    const std::uint8_t* q = flat.pixels.data() + (3 * 20 + 4) * 4;
    EXPECT_EQ((std::vector<int>{q[0], q[1], q[2]}), (std::vector<int>{0, 0, 0}));
}

TEST(ApplySteps, FrameLimits) {
    struct Case {
        opts::Resize resize;
        std::uint32_t w, h;
        std::string want;
    };
    // The error names the refused frame: 10 x 50 widened to 60000 is scaled by 6000, which makes
    // the height 300000. A padded box is judged by its frame, not by the 10 x 10 picture inside
    // it. A side of 0 is reported as broken, without sizes.
    const Case cases[] = {
        {resize(ResizeMode::Width, 60000, 0, true), 10, 50, "img.err.too_big|60000|300000"},
        {resize(ResizeMode::Box, 65001, 10, false, true, "none"), 10, 10,
         "img.err.too_big|65001|10"},
        {resize(ResizeMode::Box, 20000, 20000, false, true, "none"), 10, 10,
         "img.err.too_big|20000|20000"},
        {resize(ResizeMode::Box, 0, 10, false, true, "none"), 10, 10, "img.err.broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        opts::Opts o = base_opts();
        o.resize = c.resize;
        decode::DecodedImage img = to_decoded(testkit::solid(c.w, c.h, 1, 2, 3));
        const Result<void> r = apply_steps(img, o, nullptr, GeometryOnly::No, never_cancelled());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().wire(), c.want);
    }
}

// Which steps run: the order decides, the on flags gate, geometry_only drops the colour work.
TEST(ApplySteps, StepOrderTable) {
    struct Case {
        const char* name;
        std::vector<std::string> order;
        bool adjust_on;
        GeometryOnly geometry;
        bool expect_adjusted;
    };
    // The adjustment runs when its exact name is in the order, its flag is on and the mode is not
    // geometry only; each row that expects no change breaks one of these conditions. An unknown
    // name beside it is passed over without an error.
    const Case cases[] = {
        {"adjust listed", {"crop", "adjust"}, true, GeometryOnly::No, true},
        {"adjust not listed", {"crop", "resize", "logo"}, true, GeometryOnly::No, false},
        {"adjust off", {"adjust"}, false, GeometryOnly::No, false},
        {"geometry only", {"adjust"}, true, GeometryOnly::Yes, false},
        {"wrong case", {"Adjust"}, true, GeometryOnly::No, false},
        {"unknown beside it", {"blur", "adjust"}, true, GeometryOnly::No, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opts::Opts o = base_opts();
        o.order = c.order;
        o.adjust = opts::Adjust{c.adjust_on, 40, 0, 0, 0};
        decode::DecodedImage img = to_decoded(testkit::solid(4, 4, 100, 100, 100));
        ASSERT_TRUE(apply_steps(img, o, nullptr, c.geometry, never_cancelled()).has_value());
        // The setting of 40 lifts the grey value 100 by 51, to 151; a result of 100 means that the
        // step was skipped.
        EXPECT_EQ(img.pixels[0], c.expect_adjusted ? 151 : 100);
    }

    // An adjustment listed twice runs twice.
    opts::Opts o = base_opts();
    // The second run works on the output of the first, 100 to 151 to 202, so repeated names must
    // not be merged into one run.
    o.order = {"adjust", "adjust"};
    o.adjust = opts::Adjust{true, 40, 0, 0, 0};
    decode::DecodedImage img = to_decoded(testkit::solid(4, 4, 100, 100, 100));
    ASSERT_TRUE(apply_steps(img, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
    EXPECT_EQ(img.pixels[0], 202);
}

// The watermark is drawn on the picture as the steps before it in the order left it.
TEST(ApplySteps, LogoLandsWhereTheOrderPutsIt) {
    // One red pixel for use on black pictures, so a nonzero red byte marks a place where the logo
    // was drawn.
    decode::DecodedImage logo_img = to_decoded(testkit::solid(1, 1, 255, 0, 0));
    const Overlay logo{ImageOverlay{std::move(logo_img)}};
    struct Case {
        std::vector<std::string> order;
        bool red_at_origin;
    };
    const Case cases[] = {
        // Drawn at the top left of 40 x 20, then cut away by a crop that keeps the right half.
        {{"logo", "crop"}, false},
        // Drawn at the top left of the cropped 20 x 20 picture.
        {{"crop", "logo"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order.front());
        opts::Opts o = base_opts();
        o.order = c.order;
        // A square on 40 x 20 is 20 x 20, and fx 1 moves it to columns 20 to 39, away from a logo
        // in the top left corner.
        o.crop = crop(1, 1, 1, 0);
        o.logo.on = true;
        o.logo.size = 5;
        o.logo.opacity = 100;
        o.logo.pos = 0;
        decode::DecodedImage img = to_decoded(testkit::solid(40, 20, 0, 0, 0));
        ASSERT_TRUE(apply_steps(img, o, &logo, GeometryOnly::No, never_cancelled()).has_value());
        ASSERT_EQ(img.width, 20U);
        EXPECT_EQ(img.pixels[0], c.red_at_origin ? 255 : 0);
        // Counting over the whole picture also catches a logo that is too large or lands
        // elsewhere: size 5 on a width of 20 is a single pixel.
        int red = 0;
        for (std::size_t i = 0; i < img.pixels.size(); i += 4)
            red += img.pixels[i] != 0 ? 1 : 0;
        EXPECT_EQ(red, c.red_at_origin ? 1 : 0);
    }
}

TEST(ApplySteps, CancellationAtEveryCheckPoint) {
    opts::Opts o = base_opts();
    o.orient.on = true;
    o.resize = resize(ResizeMode::Width, 10, 0);
    // One check after orientation, one before each of the four entries, one at the end.
    for (int allowed = 0; allowed <= 6; ++allowed) {
        SCOPED_TRACE(allowed);
        int calls = 0;
        // Answers false for the first "allowed" calls and true from then on, so each value below 6
        // stops the run at the check that follows.
        const IsCancelled cancel = [&] { return calls++ >= allowed; };
        decode::DecodedImage img = to_decoded(testkit::solid(40, 20, 9, 9, 9));
        img.orientation = 6;
        const Result<void> r = apply_steps(img, o, nullptr, GeometryOnly::No, cancel);
        if (allowed < 6) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().key, kImgErrCancelled);
        } else {
            EXPECT_TRUE(r.has_value());
        }
        // Orientation comes before the first check.
        EXPECT_EQ(img.orientation, 1);
        // Turning makes 40 x 20 into 20 x 40. The third check comes before the resize entry, so
        // with fewer than three allowed the height is still 40; once the resize has run, width 10
        // gives height 20. A cancelled run thus leaves the picture partly edited and does not
        // restore it.
        EXPECT_EQ(img.height, allowed < 3 ? 40U : 20U);
    }
}

TEST(ApplySteps, OrientationTurnsUprightOnlyWhenAsked) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        opts::Opts o = base_opts();
        o.orient.on = on;
        decode::DecodedImage img = to_decoded(testkit::distinct_pixels(40, 30));
        img.orientation = 6;
        // The field and the EXIF tag have to change together: a turned picture whose tag still
        // said 6 would be turned again by a reader that follows the tag.
        img.exif = testkit::make_exif(testkit::ByteOrder::Big, 6);
        ASSERT_TRUE(apply_steps(img, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
        EXPECT_EQ(img.width, on ? 30U : 40U);
        EXPECT_EQ(img.orientation, on ? 1 : 6);
        ASSERT_TRUE(img.exif.has_value());
        // Comparing the whole block shows that the tag is updated in the block's own byte order
        // and that the rest stays as it was.
        EXPECT_EQ(*img.exif, testkit::make_exif(testkit::ByteOrder::Big, on ? 1 : 6));
    }
}

TEST(ApplySteps, ProfileAndMetadataTable) {
    // Unusable: the profile parses as RGB but no conversion can be built from it.
    enum class Profile { None, Wide, Gray, Broken, Unusable };
    // profile_kept is about the profile on the result, converted about a change in the pixel
    // values. They are separate because a broken profile is dropped without any conversion.
    struct Case {
        bool meta_on;
        opts::ColorMode color;
        Profile profile;
        bool profile_kept;
        bool converted;
        std::string_view key = {};  // the failure, when the pixels cannot be brought to sRGB
    };
    // With metadata removal off, or with Keep, the wide profile stays and the pixels are
    // untouched. The grey profile is converted away and the broken one dropped even when profiles
    // are to be kept. The unusable one is carried along unchanged until sRGB is asked for, and
    // then the run fails.
    const Case cases[] = {
        {false, opts::ColorMode::Srgb, Profile::None, false, false},
        {false, opts::ColorMode::Srgb, Profile::Wide, true, false},
        {false, opts::ColorMode::Keep, Profile::Gray, false, true},
        {false, opts::ColorMode::Srgb, Profile::Broken, false, false},
        {false, opts::ColorMode::Srgb, Profile::Unusable, true, false},
        {true, opts::ColorMode::Srgb, Profile::None, false, false},
        {true, opts::ColorMode::Srgb, Profile::Wide, false, true},
        {true, opts::ColorMode::Keep, Profile::Wide, true, false},
        {true, opts::ColorMode::Keep, Profile::Gray, false, true},
        {true, opts::ColorMode::Keep, Profile::Broken, false, false},
        {true, opts::ColorMode::Keep, Profile::Unusable, true, false},
        {true, opts::ColorMode::Srgb, Profile::Unusable, false, false, kImgErrBroken},
    };
    const TestImage src = testkit::solid(8, 8, 200, 60, 40);
    const testkit::Bytes exif = testkit::make_exif(testkit::ByteOrder::Little, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "meta " << c.meta_on << " keep " << (c.color == opts::ColorMode::Keep)
                     << " profile " << static_cast<int>(c.profile));
        decode::DecodedImage img = to_decoded(src);
        img.exif = exif;
        switch (c.profile) {
            case Profile::None:
                break;
            case Profile::Wide:
                img.icc = testkit::adobe_rgb_like_profile();
                break;
            case Profile::Gray:
                img.icc = testkit::gray_profile();
                break;
            case Profile::Broken:
                img.icc = testkit::broken_profile();
                break;
            case Profile::Unusable:
                img.icc = testkit::truncated_profile();
                break;
        }
        // Copied before the run, because apply_steps may remove the profile from img.
        const std::optional<std::vector<std::uint8_t>> given = img.icc;
        opts::Opts o = base_opts();
        o.meta = opts::Meta{c.meta_on, c.color};
        const Result<void> r = apply_steps(img, o, nullptr, GeometryOnly::No, never_cancelled());
        if (!c.key.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().key, c.key);
            // A failed conversion has to leave the pixels as they were. The checks after this
            // branch describe a finished picture, so they are skipped.
            EXPECT_EQ(img.pixels, src.pixels);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(img.icc.has_value(), c.profile_kept);
        if (c.profile_kept) {
            EXPECT_EQ(img.icc, given);
        }
        // EXIF follows the metadata flag alone, not the colour mode or the profile.
        EXPECT_EQ(img.exif.has_value(), !c.meta_on);
        EXPECT_EQ(img.pixels != src.pixels, c.converted);
    }
}

// Colours drawn onto a picture that keeps its profile are converted into it; after a
// conversion to sRGB they are drawn as given.
TEST(ApplySteps, DrawnColoursFollowTheProfileThePictureKeeps) {
    const testkit::Bytes wide = testkit::adobe_rgb_like_profile();
    // One RGBA pixel per colour, converted in place by from_srgb. The asserts make sure that this
    // profile can be converted into before the table relies on the results.
    std::vector<std::uint8_t> red_in_wide = {255, 0, 0, 255};
    ASSERT_TRUE(from_srgb(wide, red_in_wide).has_value());
    std::vector<std::uint8_t> blue_in_wide = {0, 0, 255, 255};
    ASSERT_TRUE(from_srgb(wide, blue_in_wide).has_value());

    decode::DecodedImage logo_img = to_decoded(testkit::solid(1, 1, 255, 0, 0));
    const Overlay logo{ImageOverlay{std::move(logo_img)}};
    struct Case {
        const char* name;
        opts::Meta meta;
        GeometryOnly geometry;
        const Overlay* overlay;
        std::vector<std::uint8_t> want_logo;  // Empty: no logo drawn.
        std::vector<std::uint8_t> want_pad;
    };
    const std::vector<std::uint8_t> red = {255, 0, 0, 255};
    const std::vector<std::uint8_t> blue = {0, 0, 255, 255};
    // Padding is part of the resize, so geometry only still draws it, and in the colours of the
    // kept profile, while the logo is left out. A null overlay leaves the logo out too, although
    // logo.on is set in every row.
    const Case cases[] = {
        {"profile kept",
         {false, opts::ColorMode::Srgb},
         GeometryOnly::No,
         &logo,
         red_in_wide,
         blue_in_wide},
        {"kept while removing metadata",
         {true, opts::ColorMode::Keep},
         GeometryOnly::No,
         &logo,
         red_in_wide,
         blue_in_wide},
        {"converted to sRGB", {true, opts::ColorMode::Srgb}, GeometryOnly::No, &logo, red, blue},
        {"geometry only",
         {false, opts::ColorMode::Srgb},
         GeometryOnly::Yes,
         &logo,
         {},
         blue_in_wide},
        {"no overlay", {false, opts::ColorMode::Srgb}, GeometryOnly::No, nullptr, {}, blue_in_wide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opts::Opts o = base_opts();
        // The frame is made first, so the logo is placed in the corner of the frame and not in
        // that of the picture inside it.
        o.order = {"resize", "logo"};
        o.meta = c.meta;
        // The 20 x 20 picture fits this box unscaled, so (30 - 20) / 2 = 5 rows of padding go
        // above and 5 below.
        o.resize = resize(ResizeMode::Box, 20, 30, false, true, "#0000ff");
        o.logo.on = true;
        o.logo.size = 5;  // One pixel on a 20 pixel wide picture.
        o.logo.opacity = 100;
        o.logo.pos = 0;
        decode::DecodedImage img = to_decoded(testkit::solid(20, 20, 0, 0, 0));
        img.icc = wide;
        ASSERT_TRUE(apply_steps(img, o, c.overlay, c.geometry, never_cancelled()).has_value());
        ASSERT_EQ(img.width, 20U);
        ASSERT_EQ(img.height, 30U);
        // The picture sits at rows 5..24 with padding above it; the logo pixel lands on the
        // top left corner of the frame.
        const auto px = [&](std::size_t x, std::size_t y) {
            const auto at = img.pixels.begin() + static_cast<std::ptrdiff_t>((y * 20 + x) * 4);
            return std::vector<std::uint8_t>(at, at + 4);
        };
        EXPECT_EQ(px(19, 0), c.want_pad);
        EXPECT_EQ(px(0, 0), c.want_logo.empty() ? c.want_pad : c.want_logo);
        // The colour mode counts only while metadata is removed; with that off, the profile stays
        // even under Srgb.
        EXPECT_EQ(img.icc.has_value(), c.meta.color == opts::ColorMode::Keep || !c.meta.on);
    }
}

// A kept profile that parses but cannot be converted into: a colour drawn in sRGB would be
// wrong on such a picture, so the picture fails instead.
TEST(ApplySteps, ColoursThatCannotBeTakenIntoTheKeptProfileFailThePicture) {
    decode::DecodedImage logo_img = to_decoded(testkit::solid(1, 1, 255, 0, 0));
    const Overlay logo{ImageOverlay{std::move(logo_img)}};
    struct Case {
        const char* name;
        bool pad;
        const Overlay* overlay;
        std::string_view key;  // empty: nothing drawn, nothing fails
    };
    const Case cases[] = {
        {"padding colour", true, nullptr, kImgErrBroken},
        {"logo", false, &logo, kImgErrBroken},
        {"nothing drawn", false, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opts::Opts o = base_opts();
        o.order = {"resize", "logo"};
        // Without padding the 20 x 20 picture already fits and the resize draws nothing, so a
        // failure in the logo row comes from the logo alone. The padding row passes no overlay,
        // which isolates the fill colour in the same way.
        o.resize = resize(ResizeMode::Box, 20, 30, false, c.pad, "#0000ff");
        o.logo.on = true;
        decode::DecodedImage img = to_decoded(testkit::solid(20, 20, 0, 0, 0));
        img.icc = testkit::truncated_profile();
        const Result<void> r = apply_steps(img, o, c.overlay, GeometryOnly::No, never_cancelled());
        // Merely carrying such a profile is no error; the conversion is needed only once a colour
        // has to be drawn.
        if (c.key.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error().wire();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().key, c.key);
        }
    }
}

// The batch decodes and edits in one call, resampling a JPEG while it decodes where it can:
// every path must give what decoding first and then editing gives.
TEST(DecodeAndApplySteps, SameBytesAsDecodingThenApplying) {
    // Scaling 301 x 203 to a width of 100, 61, 250 or 400 gives no whole ratio, so differences in
    // rounding or filtering between the two paths can show up.
    const TestImage photo = testkit::photo_like(301, 203, 4);
    const auto wide = testkit::adobe_rgb_like_profile();
    const Bytes jpeg = testkit::write_jpeg(photo);
    const Bytes turned = testkit::write_jpeg(photo, {.exif = testkit::make_exif(ByteOrder::Little, 6)});
    const Bytes with_profile = testkit::write_jpeg(photo, {.icc = Bytes(wide.begin(), wide.end())});
    const Bytes png = testkit::write_png(testkit::photo_like(301, 203, 4, testkit::Alpha::Varying));

    opts::Opts box = base_opts();  // the shop preset's shape: a padded white frame
    box.resize = resize(ResizeMode::Box, 100, 100, false, true, "#ffffff");
    // 4:5 on 301 x 203 takes 162 columns, starting at 139 * 0.2 = 27.8, so 28, and width 61 then
    // gives 61 x 76. With the order swapped below, 61 x 41 is made first and then cropped to 33 x
    // 41.
    opts::Opts crop_first = base_opts();
    crop_first.crop = crop(4, 5, 0.2, 0.7);
    crop_first.resize = resize(ResizeMode::Width, 61, 0);
    opts::Opts resize_first = crop_first;
    resize_first.order = {"resize", "crop", "adjust", "logo"};
    // The adjustment has to see the 301 x 203 pixels before they are scaled, so resampling during
    // the decode must not reverse that order.
    opts::Opts adjust_first = box;
    adjust_first.order = {"adjust", "resize", "crop", "logo"};
    adjust_first.adjust = opts::Adjust{true, 10.0F, 5.0F, 0.0F, 0.0F};
    opts::Opts mild = base_opts();  // 301 -> 250: the filtered rows would outweigh the source
    mild.resize = resize(ResizeMode::Width, 250, 0);
    opts::Opts larger = base_opts();
    larger.resize = resize(ResizeMode::Width, 400, 0, true);
    opts::Opts crop_only = base_opts();
    crop_only.crop = crop(1, 1);
    crop_only.resize.on = false;
    opts::Opts srgb = box;
    srgb.meta = opts::Meta{true, opts::ColorMode::Srgb};
    opts::Opts keep = box;
    keep.meta = opts::Meta{true, opts::ColorMode::Keep};

    // Holds references to the files and options above, which therefore have to outlive the table.
    struct Case {
        const char* name;
        const Bytes& file;
        const opts::Opts& opts;
    };
    const Case cases[] = {
        {"box", jpeg, box},
        {"crop_then_resize", jpeg, crop_first},
        {"resize_then_crop", jpeg, resize_first},
        {"adjust_before_resize", jpeg, adjust_first},
        {"mild_downscale", jpeg, mild},
        {"enlarged", jpeg, larger},
        {"crop_only", jpeg, crop_only},
        {"orientation_6", turned, box},
        {"profile_to_srgb", with_profile, srgb},
        {"profile_kept", with_profile, keep},
        {"png", png, box},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference path: a full decode, then the steps applied in place to the same object.
        // The empty cancel callback given to both paths has to count as never cancelled.
        auto want = decode::decode_image(c.file);
        ASSERT_TRUE(want.has_value());
        ASSERT_TRUE(apply_steps(*want, c.opts, nullptr, GeometryOnly::No, {}).has_value());
        int checked = 0;
        auto got = decode_and_apply_steps(c.file, c.opts, nullptr, GeometryOnly::No, {},
                                          [&](const decode::DecodedImage& image) -> Result<void> {
                                              ++checked;
                                              // The check sees the decoded size before turning and
                                              // scaling, so the file marked with orientation 6
                                              // also reports a width of 301, not 203. The counter
                                              // makes sure that it runs exactly once on whichever
                                              // path is taken.
                                              EXPECT_EQ(image.width, 301U);
                                              return ok();
                                          });
        ASSERT_TRUE(got.has_value()) << got.error().wire();
        EXPECT_EQ(checked, 1);
        EXPECT_EQ(got->width, want->width);
        EXPECT_EQ(got->height, want->height);
        // A mismatch here reports the failed expression without printing the two buffers.
        EXPECT_TRUE(got->pixels == want->pixels);
        EXPECT_EQ(got->icc, want->icc);
        EXPECT_EQ(got->exif, want->exif);
        EXPECT_EQ(got->orientation, want->orientation);
    }
}

TEST(DecodeAndApplySteps, FailuresOfTheCheckAndOfTheData) {
    const TestImage photo = testkit::photo_like(240, 160, 5);
    const Bytes jpeg = testkit::write_jpeg(photo);
    opts::Opts box = base_opts();
    box.resize = resize(ResizeMode::Box, 60, 60, false, true, "#ffffff");
    // The check refuses before any pixel is decoded.
    auto refused = decode_and_apply_steps(jpeg, box, nullptr, GeometryOnly::No, {},
                                          [](const decode::DecodedImage&) -> Result<void> {
                                              return fail(kImgErrOverKind);
                                          });
    // The error of the check has to come back under its own key, not replaced by a decoding error.
    EXPECT_EQ(refused.error().key, kImgErrOverKind);
    // Damage in the middle of the data fails the image while it is resampled, as it fails the
    // whole decode.
    Bytes damaged = jpeg;
    // Overwrites the third quarter of the file and leaves the first half, with the start of the
    // file, intact. In JPEG scan data FF 00 stands for a plain data byte FF, so the pairs spoil
    // coded data without forming a marker. i stays below three quarters of the size, which keeps i
    // + 1 inside the buffer.
    for (std::size_t i = damaged.size() / 2; i < damaged.size() * 3 / 4; i += 2) {
        damaged[i] = 0xFF;
        damaged[i + 1] = 0x00;
    }
    const auto whole = decode::decode_image(damaged);
    ASSERT_FALSE(whole.has_value());
    // No check is passed, so the error can only come from the data. Comparing its key with that of
    // the full decode keeps the two paths alike for a caller that reports the failure.
    auto got = decode_and_apply_steps(damaged, box, nullptr, GeometryOnly::No, {}, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().key, whole.error().key);
    // Cancelled before the steps.
    auto cancelled = decode_and_apply_steps(jpeg, box, nullptr, GeometryOnly::No,
                                            [] { return true; }, {});
    EXPECT_EQ(cancelled.error().key, kImgErrCancelled);
}

}  // namespace
}  // namespace mirvo::draw
