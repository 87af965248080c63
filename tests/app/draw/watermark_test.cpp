/*
 * Checks that a logo or text mark lands on a picture with the right place, size, blend and colour.
 * Most pixel tests start from a solid canvas, get an overlay from logo_overlay or the text
 * fixture, run it through draw, which works on a copy, and compare copy and original with
 * changed_box. Blending, tiling, margins and glyph coverage are also tested one level down, by
 * direct calls with numbers worked out by hand. The text fixture points the process-wide WINDIR
 * variable at a temporary font folder before each test and restores it afterwards, so text
 * overlays must be prepared in between.
 */
#include "app/draw/watermark.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/draw/icc.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"

namespace mirvo::draw {
namespace {

using testkit::TestImage;

// Must exist on the machine that runs the tests: copy_file in SetUp throws when it is absent,
// which fails the TextWatermark tests before their bodies run.
constexpr const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

/// The box of pixels that differ from the canvas's original colour; nothing when none do.
struct Box {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};

// GoogleTest prints boxes through this operator when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.x << ", " << b.y << ") " << b.w << "x" << b.h;
}

// Both images must have the same size, since only the dimensions of the first are read. A pixel
// counts as changed when any of its four bytes differs, so a change in alpha alone is enough.
std::optional<Box> changed_box(const TestImage& after, const TestImage& before) {
    // The box starts inside out, so the first differing pixel sets all four edges. When no pixel
    // differs, x1 stays at -1, which is the test for an empty result below.
    std::int64_t x0 = after.width, y0 = after.height, x1 = -1, y1 = -1;
    for (std::uint32_t y = 0; y < after.height; ++y) {
        for (std::uint32_t x = 0; x < after.width; ++x) {
            if (std::memcmp(after.at(x, y), before.at(x, y), 4) == 0)
                continue;
            x0 = std::min<std::int64_t>(x0, x);
            y0 = std::min<std::int64_t>(y0, y);
            x1 = std::max<std::int64_t>(x1, x);
            y1 = std::max<std::int64_t>(y1, y);
        }
    }
    if (x1 < 0)
        return std::nullopt;
    // x1 and y1 are the last changed column and row, hence the + 1: columns 24 to 223 give a width
    // of 200.
    return Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Overlay logo_overlay(const TestImage& img) {
    decode::DecodedImage d;
    d.pixels.assign(img.pixels.begin(), img.pixels.end());
    d.width = img.width;
    d.height = img.height;
    return Overlay{ImageOverlay{std::move(d)}};
}

// Size and margin are percentages: on a 1000 x 800 canvas, size 20 asks for a width of 200 and
// margin 3 gives 24, which is 3 percent of 800. pos runs from 0 to 8, left to right and then down,
// so column is pos % 3 and row is pos / 3.
opts::Logo logo_opts(std::uint8_t pos, float size, float margin, float opacity = 100,
                     bool tile = false) {
    opts::Logo l;
    l.on = true;
    l.pos = pos;
    l.size = size;
    l.margin = margin;
    l.opacity = opacity;
    l.tile = tile;
    return l;
}

TestImage draw(const TestImage& canvas, const Overlay& overlay, const opts::Logo& logo,
               std::span<const std::uint8_t> profile = {}) {
    // The caller's canvas stays untouched, so it can serve as the reference for changed_box.
    TestImage out = canvas;
    EXPECT_TRUE(
        draw_watermark(out.pixels, out.width, out.height, profile, overlay, logo).has_value());
    return out;
}

TEST(Watermark, NinePositions) {
    const TestImage canvas = testkit::solid(1000, 800, 0, 0, 0);
    const Overlay logo = logo_overlay(testkit::solid(500, 250, 250, 20, 20));
    // m = 24, tw = 200, box 952 x 752, k = 0.4: a 200 x 100 raster.
    const std::int64_t xs[3] = {24, 400, 776};
    // The three places on an axis are the margin, the centre and the far margin. Across: 24, (1000
    // - 200) / 2 = 400 and 1000 - 24 - 200 = 776. Down: 24, (800 - 100) / 2 = 350 and 800 - 24 -
    // 100 = 676.
    const std::int64_t ys[3] = {24, 350, 676};
    for (std::uint8_t pos = 0; pos < 9; ++pos) {
        SCOPED_TRACE(static_cast<int>(pos));
        const TestImage out = draw(canvas, logo, logo_opts(pos, 20, 3));
        EXPECT_EQ(changed_box(out, canvas), (Box{xs[pos % 3], ys[pos / 3], 200, 100}));
    }
}

// The logo keeps its proportions, so either the wanted width or the height left between the
// margins decides its scale, whichever is smaller.
TEST(Watermark, SizeInsideTheMargins) {
    struct Case {
        const char* name;
        std::uint32_t cw, ch;
        std::uint32_t lw, lh;
        std::uint8_t pos;
        float size, margin;
        Box want;
    };
    // The tall logo would be 500 wide and 5000 high, so the height of 800 wins: the scale is 0.8
    // and the result 80 x 800. One percent of 50 is half a pixel and still draws one. The odd
    // centre leaves 101 - 50 = 51 free columns, and half of that is cut to 25. The enlarged logo
    // grows 15 times to 150 x 75 with a margin of 30, so it starts at 300 - 30 - 150 = 120 and 300
    // - 30 - 75 = 195.
    const Case cases[] = {
        {"wide logo", 1000, 800, 1000, 10, 0, 100, 0, {0, 0, 1000, 10}},
        {"tall logo", 1000, 800, 100, 1000, 0, 50, 0, {0, 0, 80, 800}},
        {"widest margin", 100, 100, 50, 50, 0, 100, 45, {45, 45, 10, 10}},
        {"one pixel", 50, 50, 1, 1, 0, 1, 0, {0, 0, 1, 1}},
        {"odd centre", 101, 40, 50, 10, 1, 49.5F, 0, {25, 0, 50, 10}},
        {"enlarged logo", 300, 300, 10, 5, 8, 50, 10, {120, 195, 150, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestImage canvas = testkit::solid(c.cw, c.ch, 0, 0, 0);
        // The logo colour differs from black, so an opaque logo changes each pixel it covers and
        // the changed box is exactly its extent.
        const TestImage out = draw(canvas, logo_overlay(testkit::solid(c.lw, c.lh, 200, 200, 10)),
                                   logo_opts(c.pos, c.size, c.margin));
        EXPECT_EQ(changed_box(out, canvas), c.want);
    }
}

TEST(Watermark, BoxOfTheMargins) {
    // The three numbers are the margin, the width the mark may take and the height between the
    // margins: 800 - 2 * 24 = 752.
    EXPECT_EQ(watermark_box(1000, 800, logo_opts(8, 20, 3)), (WatermarkBox{24, 200, 752}));
    EXPECT_EQ(watermark_box(100, 100, logo_opts(8, 100, 45)), (WatermarkBox{45, 10, 10}));
    // One percent of 50 is 0.5, and the width does not fall below one pixel.
    EXPECT_EQ(watermark_box(50, 50, logo_opts(8, 1, 0)), (WatermarkBox{0, 1, 50}));
    // A margin that eats the whole side leaves one pixel.
    EXPECT_EQ(watermark_box(3, 3, logo_opts(8, 100, 45)), (WatermarkBox{1, 1, 1}));
    // 45 percent of a single pixel ends as a margin of 0, so the one pixel there is stays
    // available.
    EXPECT_EQ(watermark_box(1, 1, logo_opts(8, 100, 45)), (WatermarkBox{0, 1, 1}));
}

TEST(BlendOverlay, OpacityAndAlphaTable) {
    struct Case {
        const char* name;
        std::uint8_t src[4];
        std::uint8_t dst[4];
        std::uint8_t opacity;
        std::uint8_t want[4];
    };
    // In "half over opaque" the weights are 128 * 255 = 32640 for the source and 127 * 255 = 32385
    // for the canvas, 65025 together. Red is 200 * 32640 / 65025 = 100.4 and blue 200 * 32385 /
    // 65025 = 99.6, so both give 100 only with rounding to nearest. Over a transparent canvas the
    // canvas weight is 0, so the source colour comes through undimmed and only alpha becomes 128.
    const Case cases[] = {
        {"opacity 0", {255, 0, 0, 255}, {10, 20, 30, 255}, 0, {10, 20, 30, 255}},
        {"opaque replaces", {255, 1, 2, 255}, {10, 20, 30, 40}, 255, {255, 1, 2, 255}},
        {"transparent leaves", {255, 1, 2, 0}, {10, 20, 30, 255}, 255, {10, 20, 30, 255}},
        // a = 128, t = 32640, k = 32385, u = 65025.
        {"half over opaque", {200, 100, 0, 128}, {0, 100, 200, 255}, 255, {100, 100, 100, 255}},
        {"over transparent", {200, 100, 7, 128}, {0, 100, 200, 0}, 255, {200, 100, 7, 128}},
        // a = (255 * 128 + 127) / 255 = 128 from the opacity alone.
        {"opacity half", {200, 100, 0, 255}, {0, 100, 200, 255}, 128, {100, 100, 100, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> canvas(c.dst, c.dst + 4);
        const std::vector<std::uint8_t> raster(c.src, c.src + 4);
        // Opacity is passed here on a scale of 0 to 255, not as the percentage that logo_opts
        // takes.
        blend_overlay(canvas, 1, 1, raster, 1, 1, c.opacity, 0, 0);
        EXPECT_EQ(canvas, std::vector<std::uint8_t>(c.want, c.want + 4));
    }
}

TEST(BlendOverlay, ClipsAtEveryEdge) {
    const TestImage canvas = testkit::solid(10, 8, 0, 0, 0);
    const TestImage raster = testkit::solid(4, 3, 255, 255, 255);
    struct Case {
        std::int64_t x, y;
        std::optional<Box> want;
    };
    // The raster is 4 x 3 on a 10 x 8 canvas. At (-2, -1) two columns and one row fall outside,
    // which leaves 2 x 2 at the origin; at (8, 6) the far edges cut it to the same size. The four
    // empty cases sit exactly one raster or one canvas length away, where an off-by-one in the
    // clipping would still touch an edge.
    const Case cases[] = {
        {-2, -1, Box{0, 0, 2, 2}}, {8, 6, Box{8, 6, 2, 2}}, {3, 2, Box{3, 2, 4, 3}},
        {-4, 0, std::nullopt},     {10, 0, std::nullopt},   {0, 8, std::nullopt},
        {0, -3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        TestImage out = canvas;
        blend_overlay(out.pixels, 10, 8, raster.pixels, 4, 3, 255, c.x, c.y);
        EXPECT_EQ(changed_box(out, canvas), c.want);
    }
}

TEST(Tiling, BrickPattern) {
    const std::vector<Origin> o = tile_origins(1000, 1000, 100, 50, 0);
    // gap 25, column step 125, row step 75; odd rows shifted left by 62.
    ASSERT_GE(o.size(), 4U);
    // The first tile starts half a raster outside the canvas, at -100 / 2 and -50 / 2, so the
    // pattern is cut at the top left corner instead of beginning with a gap.
    EXPECT_EQ(o[0], (Origin{-50, -25}));
    EXPECT_EQ(o[1], (Origin{75, -25}));
    EXPECT_EQ(o[2], (Origin{200, -25}));
    // Finding the first origin with this y and then stepping to its neighbours relies on the list
    // being ordered row by row, and left to right within a row.
    const auto row1 = std::find_if(o.begin(), o.end(), [](const Origin& p) { return p.y == 50; });
    ASSERT_NE(row1, o.end());
    // The shift is half the column step of 125, cut to 62: -50 - 62 = -112. The row is -25 + 75 =
    // 50.
    EXPECT_EQ(*row1, (Origin{-112, 50}));
    EXPECT_EQ(*(row1 + 1), (Origin{13, 50}));
    EXPECT_EQ(*(row1 + 2), (Origin{138, 50}));
    for (const Origin& p : o) {
        EXPECT_LT(p.x, 1000);
        EXPECT_LT(p.y, 1000);
    }
    // That row starts at 950; the next would start at 1025, below the canvas.
    EXPECT_EQ(o.back().y, -25 + 13 * 75);  // The last row that still starts inside.

    // Small rasters keep a gap of 4; a margin wider than half the raster sets the gap.
    const std::vector<Origin> small = tile_origins(30, 12, 6, 6, 0);
    // Half of 6 would give a gap of 3, so the minimum of 4 applies and the next column starts at
    // -3 + 6 + 4 = 7.
    EXPECT_EQ(small[0], (Origin{-3, -3}));
    EXPECT_EQ(small[1], (Origin{7, -3}));
    const std::vector<Origin> wide_gap = tile_origins(100, 100, 10, 10, 30);
    // Half the raster is only 5, so the margin of 30 becomes the gap and the step is 10 + 30.
    EXPECT_EQ(wide_gap[1].x - wide_gap[0].x, 40);
}

TEST(Tiling, CoversTheWholeCanvas) {
    const TestImage canvas = testkit::solid(120, 90, 0, 0, 0);
    const Overlay logo = logo_overlay(testkit::solid(40, 40, 255, 255, 255));
    const TestImage out = draw(canvas, logo, logo_opts(4, 10, 0, 100, true));
    // 12 x 12 tiles with a gap of 6: the corners of the canvas and its middle are all reached.
    EXPECT_EQ(changed_box(out, canvas), (Box{0, 0, 120, 90}));
}

TEST(Watermark, ColoursAreBroughtIntoTheCanvasProfile) {
    const TestImage canvas = testkit::solid(20, 20, 0, 0, 0);
    const Overlay red = logo_overlay(testkit::solid(1, 1, 255, 0, 0));
    const testkit::Bytes wide = testkit::adobe_rgb_like_profile();
    // size 5 on 20 gives a 1 x 1 raster: a copy of the logo pixel, blended unchanged.
    const TestImage plain = draw(canvas, red, logo_opts(0, 5, 0));
    EXPECT_EQ((std::vector<int>{plain.at(0, 0)[0], plain.at(0, 0)[1], plain.at(0, 0)[2]}),
              (std::vector<int>{255, 0, 0}));
    const TestImage converted = draw(canvas, red, logo_opts(0, 5, 0), wide);
    // from_srgb converts in place, so afterwards this holds what pure red becomes in the wide
    // profile.
    std::vector<std::uint8_t> want = {255, 0, 0, 255};
    ASSERT_TRUE(from_srgb(wide, want).has_value());
    // None of the three terms can be negative, so the sum is 0 only if the colour is still exactly
    // 255, 0, 0. In that case the comparison below could not tell a conversion from none.
    EXPECT_NE(want[1] + want[2] + (255 - want[0]), 0);  // The profile really differs from sRGB.
    EXPECT_EQ(std::vector<std::uint8_t>(converted.at(0, 0), converted.at(0, 0) + 4), want);
}

// ---- glyph rasteriser ----------------------------------------------------------------------

/// A text overlay of one glyph with the given outline, in a font 1000 units high.
TextOverlay one_glyph(std::vector<PathOp> outline) {
    TextOverlay t;
    t.text = "x";
    t.color = opts::Rgb{1, 2, 3};
    t.font.ascender = 1000;
    // With 1000 units from ascender to descender, size 100 makes one unit 0.1 pixel.
    t.font.descender = 0;
    GlyphShape g;
    g.id = 1;
    g.advance = 1000;
    g.outline = std::move(outline);
    // The control box: every point of the outline, control points included.
    g.x_min = g.y_min = 1e9F;
    g.x_max = g.y_max = -1e9F;
    const auto take = [&](float x, float y) {
        g.x_min = std::min(g.x_min, x);
        g.y_min = std::min(g.y_min, y);
        g.x_max = std::max(g.x_max, x);
        g.y_max = std::max(g.y_max, y);
    };
    for (const PathOp& op : g.outline) {
        take(op.x, op.y);
        // Control points are taken only for the kinds that have them. In a Move or Line those
        // fields are 0, and including them would stretch the box to the origin.
        if (op.kind == PathOp::Kind::Quad || op.kind == PathOp::Kind::Cubic)
            take(op.x1, op.y1);
        if (op.kind == PathOp::Kind::Cubic)
            take(op.x2, op.y2);
    }
    t.font.glyphs.push_back(std::move(g));
    return t;
}

// The point reached is always in x and y, the last two fields; the control fields before them stay
// 0.
PathOp move(float x, float y) {
    return {PathOp::Kind::Move, 0, 0, 0, 0, x, y};
}
PathOp line(float x, float y) {
    return {PathOp::Kind::Line, 0, 0, 0, 0, x, y};
}
// The curve starts where the previous operation ended, so only its control point and its end are
// given.
PathOp quad(float cx, float cy, float x, float y) {
    return {PathOp::Kind::Quad, cx, cy, 0, 0, x, y};
}
PathOp cubic(float ax, float ay, float bx, float by, float x, float y) {
    return {PathOp::Kind::Cubic, ax, ay, bx, by, x, y};
}

/// Total coverage of a raster in pixels (alpha summed and divided by 255).
double inked_area(const TextOverlay& t, float size) {
    const TextLayout l = layout_text(t, size);
    EXPECT_TRUE(l.has_ink);
    const auto ow = static_cast<std::uint32_t>(l.x1 - l.x0);
    const auto oh = static_cast<std::uint32_t>(l.y1 - l.y0);
    // Passing the layout's own extent as the output size keeps the scale at one, so areas can be
    // compared with the outline's units.
    const std::vector<std::uint8_t> r = render_text(l, t.color, ow, oh);
    double sum = 0;
    for (std::size_t i = 0; i < r.size(); i += 4) {
        EXPECT_EQ(r[i], 1);  // The colour channels never change.
        sum += r[i + 3] / 255.0;
    }
    return sum;
}

TEST(GlyphRaster, CoveredAreaMatchesTheOutline) {
    constexpr float k = 0.5522847F * 400.0F;  // Cubic control distance for a quarter circle.
    struct Case {
        const char* name;
        std::vector<PathOp> outline;
        double area;  // In pixels at size 100 (0.1 pixel per unit).
        double tolerance;
    };
    // The squares are 800 units or 80 pixels wide, hence 6400; both directions must give the same
    // area, so the sign of the winding may not matter. The ring loses its 40 x 40 middle because
    // the inner contour runs the other way. The contours are not closed explicitly: the last point
    // joins the first. The parabola's control point lies at -700, but the curve itself only
    // reaches 0.25 * 900 - 0.5 * 700 + 0.25 * 900 = 100, so it fills two thirds of its box.
    const Case cases[] = {
        {"square", {move(100, 100), line(900, 100), line(900, 900), line(100, 900)}, 6400, 0.5},
        {"square the other way",
         {move(100, 100), line(100, 900), line(900, 900), line(900, 100)},
         6400,
         0.5},
        {"triangle", {move(100, 100), line(900, 100), line(100, 900)}, 3200, 2},
        {"ring with a hole of the other winding",
         {move(100, 100), line(900, 100), line(900, 900), line(100, 900), move(300, 300),
          line(300, 700), line(700, 700), line(700, 300)},
         6400 - 1600,
         1},
        {"circle of cubics",
         {move(900, 500), cubic(900, 500 + k, 500 + k, 900, 500, 900),
          cubic(500 - k, 900, 100, 500 + k, 100, 500), cubic(100, 500 - k, 500 - k, 100, 500, 100),
          cubic(500 + k, 100, 900, 500 - k, 900, 500)},
         3.14159265 * 40 * 40,
         0.01 * 3.14159265 * 40 * 40},
        {"parabola of quads",  // Area under y = x^2 scaled: 2/3 of the 80 x 80 box.
         {move(100, 900), quad(500, -700, 900, 900)},
         6400.0 * 2 / 3,
         0.01 * 6400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(inked_area(one_glyph(c.outline), 100), c.area, c.tolerance);
    }
}

// ---- text ----------------------------------------------------------------------------------

class TextWatermark : public testing::Test {
protected:
    void SetUp() override {
        // copy_file does not create missing folders, so this has to come first.
        std::filesystem::create_directories(dir_ / "Fonts");
        std::filesystem::copy_file(kDejaVuBold, dir_ / "Fonts" / "arialbd.ttf");
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv("WINDIR"))
            old_ = old;
        setenv("WINDIR", dir_.path().c_str(), 1);
    }
    // Runs before dir_ is destroyed, so WINDIR no longer names the folder by then. A variable that
    // was unset is removed again, not left empty.
    void TearDown() override {
        if (old_) {
            setenv("WINDIR", old_->c_str(), 1);
        } else {
            unsetenv("WINDIR");
        }
    }

    // Returns null after recording a failure, so callers assert the pointer before they
    // dereference it. The position, size and margin set here only serve the preparation; the tests
    // hand draw or layout_text their own.
    static std::shared_ptr<const Overlay> text(const std::string& t,
                                               std::string color = "#ffffff") {
        opts::Logo l = logo_opts(8, 50, 0);
        l.kind = opts::LogoKind::Text;
        l.text = t;
        l.font = "arial";
        l.color = std::move(color);
        Result<std::shared_ptr<const Overlay>> r = prepare_overlay(l);
        EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().wire());
        return r.has_value() ? *r : nullptr;
    }

    testkit::TempDir dir_;
    // Empty when WINDIR was not set before the test.
    std::optional<std::string> old_;
};

TEST_F(TextWatermark, LayoutAdvancesOverSpacesButInksOnlyGlyphs) {
    const auto aa = text("AA");
    const auto a_a = text("A A");
    const auto a = text("  A  ");
    ASSERT_TRUE(aa && a_a && a);
    const auto& taa = std::get<TextOverlay>(aa->content);
    const auto& ta_a = std::get<TextOverlay>(a_a->content);
    const auto& ta = std::get<TextOverlay>(a->content);
    const TextLayout laa = layout_text(taa, 100);
    const TextLayout la_a = layout_text(ta_a, 100);
    const TextLayout la = layout_text(ta, 100);
    ASSERT_TRUE(laa.has_ink && la_a.has_ink && la.has_ink);
    // Both texts give two glyphs: a space adds no entry and only moves the next letter, which is
    // why the second layout must be wider.
    EXPECT_EQ(laa.glyphs.size(), 2U);
    EXPECT_EQ(la_a.glyphs.size(), 2U);
    EXPECT_GT(la_a.x1 - la_a.x0, laa.x1 - laa.x0 + 10);
    // Surrounding spaces were trimmed: one A starts at the left of the layout.
    EXPECT_EQ(ta.text, "A");
    EXPECT_LE(la.x0, 1.0F);
    // Size 100 spans the ascender to the descender; a capital stays inside it.
    EXPECT_GE(la.y0, 0.0F);
    EXPECT_LE(la.y1, 100.0F);
    EXPECT_GT(la.y1 - la.y0, 60.0F);
}

TEST_F(TextWatermark, InkFitsTheBoxAtEachPosition) {
    const auto shop = text("Shop", "#ff0000");
    ASSERT_TRUE(shop);
    const TestImage canvas = testkit::solid(400, 200, 0, 0, 255);
    for (int p = 0; p < 9; ++p) {
        SCOPED_TRACE(p);
        const auto pos = static_cast<std::uint8_t>(p);
        const opts::Logo l = logo_opts(pos, 50, 5);  // m = 10, a 200 pixel wide box.
        const TestImage out = draw(canvas, *shop, l);
        const std::optional<Box> ink = changed_box(out, canvas);
        ASSERT_TRUE(ink.has_value());
        EXPECT_NEAR(static_cast<double>(ink->w), 200.0, 4.0);
        EXPECT_GT(ink->h, 40);
        EXPECT_LT(ink->h, 100);
        // Where the ink must start or end for the column and the row.
        const double left = static_cast<double>(ink->x);
        const double right = static_cast<double>(ink->x + ink->w);
        const double top = static_cast<double>(ink->y);
        const double bottom = static_cast<double>(ink->y + ink->h);
        // These are distances from the expected place and should be near 0: the ink starts at 10,
        // is centred on 200 or ends at 400 - 10 = 390. The rows do the same with 10, 100 and 200 -
        // 10 = 190.
        const double want_x[3] = {left - 10.0, (left + right) / 2 - 200.0, right - 390.0};
        const double want_y[3] = {top - 10.0, (top + bottom) / 2 - 100.0, bottom - 190.0};
        EXPECT_NEAR(want_x[p % 3], 0.0, 3.0);
        EXPECT_NEAR(want_y[p / 3], 0.0, 3.0);
        // Solid red in the middle of a stroke, blue where there is no ink.
        int red = 0;
        // Only fully covered pixels count, since a softened edge pixel keeps some of the canvas's
        // blue.
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            red += out.pixels[i] == 255 && out.pixels[i + 2] == 0 ? 1 : 0;
        }
        EXPECT_GT(red, 500);
    }
}

// An "L" has its stem on the left and its foot at the bottom: a glyph turned upside down or
// mirrored by the rasteriser puts ink where the letter has none.
TEST_F(TextWatermark, GlyphsStandUprightAndUnmirrored) {
    const auto l = text("L");
    ASSERT_TRUE(l);
    const TestImage canvas = testkit::solid(200, 200, 0, 0, 0);
    const TestImage out = draw(canvas, *l, logo_opts(4, 50, 0));
    const std::optional<Box> ink = changed_box(out, canvas);
    ASSERT_TRUE(ink.has_value());
    // Solidly inked pixels in each quadrant of the ink box.
    int quadrant[2][2] = {{0, 0}, {0, 0}};
    for (std::int64_t y = ink->y; y < ink->y + ink->h; ++y) {
        for (std::int64_t x = ink->x; x < ink->x + ink->w; ++x) {
            // White text on black makes the red channel the coverage. Faint edge pixels are
            // skipped so that they cannot count as ink in a quadrant that should be empty.
            if (out.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[0] < 200)
                continue;
            // The offset is at most h - 1, so doubling and dividing gives 0 or 1 and never 2. With
            // h = 100, row 49 falls in the upper half and row 50 in the lower.
            quadrant[(y - ink->y) * 2 / ink->h][(x - ink->x) * 2 / ink->w] += 1;
        }
    }
    EXPECT_GT(quadrant[0][0], 50);  // The stem at the top left.
    EXPECT_EQ(quadrant[0][1], 0);   // Nothing at the top right.
    EXPECT_GT(quadrant[1][0], 50);  // The stem meets the foot at the bottom left.
    EXPECT_GT(quadrant[1][1], 50);  // The foot reaches to the right.
}

TEST_F(TextWatermark, TiledTextReachesEveryPartOfTheCanvas) {
    const auto t = text("Mirvo");
    ASSERT_TRUE(t);
    const TestImage canvas = testkit::solid(300, 300, 0, 0, 0);
    // One mark at position 0 would be 60 wide from a margin of 6 and stay inside the first
    // quarter; only tiling reaches the other three.
    const TestImage out = draw(canvas, *t, logo_opts(0, 20, 2, 60, true));
    for (auto [x0, y0] : {std::pair{0u, 0u}, {150u, 0u}, {0u, 150u}, {150u, 150u}}) {
        TestImage quarter = testkit::solid(150, 150, 0, 0, 0);
        TestImage part = quarter;
        for (std::uint32_t y = 0; y < 150; ++y) {
            // Each row is copied on its own because the canvas is 300 pixels wide and the quarter
            // 150, so their rows do not line up in memory.
            std::memcpy(part.at(0, y), out.at(x0, y0 + y), 150 * 4);
        }
        EXPECT_TRUE(changed_box(part, quarter).has_value()) << x0 << "," << y0;
    }
}

TEST_F(TextWatermark, TextColourIsBroughtIntoTheCanvasProfile) {
    const auto t = text("HI", "#ff0000");
    ASSERT_TRUE(t);
    const TestImage canvas = testkit::solid(200, 100, 0, 0, 0);
    const testkit::Bytes wide = testkit::adobe_rgb_like_profile();
    std::vector<std::uint8_t> want = {255, 0, 0, 255};
    ASSERT_TRUE(from_srgb(wide, want).has_value());
    // The run without a profile shows that the colour is left alone then, so the difference in the
    // second run comes from the profile.
    for (bool with_profile : {false, true}) {
        SCOPED_TRACE(with_profile);
        const TestImage out = draw(
            canvas, *t, logo_opts(4, 80, 0),
            with_profile ? std::span<const std::uint8_t>(wide) : std::span<const std::uint8_t>());
        const std::vector<std::uint8_t> solid =
            with_profile ? want : std::vector<std::uint8_t>{255, 0, 0, 255};
        int inked = 0;
        // All four bytes must match, so softened edge pixels, mixed with the black canvas, are not
        // counted.
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            inked += std::equal(solid.begin(), solid.end(),
                                out.pixels.begin() + static_cast<std::ptrdiff_t>(i))
                         ? 1
                         : 0;
        }
        EXPECT_GT(inked, 1000);  // The inside of the strokes has exactly the (converted) colour.
    }
}

TEST_F(TextWatermark, GlyphlessAndUnmappedCharacters) {
    const TestImage canvas = testkit::solid(200, 100, 0, 0, 0);
    // A zero-width space has a glyph without an outline: nothing is drawn, and no error.
    const auto blank = text("\u200B\u200B");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(layout_text(std::get<TextOverlay>(blank->content), 100).has_ink);
    // draw also expects success, so this covers both halves: no error and not one changed byte.
    EXPECT_EQ(draw(canvas, *blank, logo_opts(4, 50, 0)).pixels, canvas.pixels);
    // A character the font does not map is drawn as the missing-glyph box.
    const auto han = text("\u4E2D");
    ASSERT_TRUE(han);
    // Glyph 0 is the missing-glyph entry in TrueType fonts.
    EXPECT_EQ(std::get<TextOverlay>(han->content).font.glyphs.at(0).id, 0U);
    EXPECT_TRUE(changed_box(draw(canvas, *han, logo_opts(4, 50, 0)), canvas).has_value());
}

}  // namespace
}  // namespace mirvo::draw
