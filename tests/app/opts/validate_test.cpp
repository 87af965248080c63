/*
 * Checks validate_opts row by row: a row alters one default record and states the expected result,
 * either "ok" or the wire form of the error, which names the failing group. Many rows sit in pairs
 * on the two sides of a limit, so a moved bound shows up under the row's own label. The last rows
 * break two or more groups at once to fix the order in which groups are reported.
 */
#include "app/opts/validate.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/opts/presets.h"

namespace mirvo::opts {
namespace {

// Turns success and failure into one string, so a table row can hold either. A failure reads like
// "img.err.field|crop", with the group after the bar.
std::string outcome(const Opts& o) {
    auto r = validate_opts(o);
    return r.has_value() ? "ok" : r.error().wire();
}

// Repeats a whole string, which std::string(n, c) cannot do for a letter of several bytes. The
// length rows need this: 120 times "đ" is 240 bytes and still passes the name limit that 121 ASCII
// letters break, so the limit counts characters, not bytes.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

TEST(ValidateOpts, EveryBuiltinPresetPasses) {
    // The table test below starts from this record, so if it failed here every "ok" row there
    // would fail as well.
    EXPECT_EQ(outcome(default_opts()), "ok");
    for (const auto& p : builtin_presets()) {
        SCOPED_TRACE(p.id);
        EXPECT_EQ(outcome(p.opts), "ok");
    }
}

TEST(ValidateOpts, RulesAtTheirBounds) {
    // Both widths are needed: the crop rows assign the double, the adjust and logo rows the
    // floats.
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::function<void(Opts&)> change;
        const char* expect;
    };
    // Crop, adjust and logo are switched off in the default record, and so is the size limit in
    // out, yet bad values in them are rejected. A group must hold legal values whether or not it
    // is on.
    const Case cases[] = {
        {"order shuffled",
         [](Opts& o) {
             // Any arrangement of the four step names is fine; what counts is that each appears
             // exactly once.
             o.order = {"logo", "adjust", "resize", "crop"};
         },
         "ok"},
        {"order repeats crop",
         [](Opts& o) {
             // Four entries, all of them known names, but logo is missing, so checking the count
             // and the names alone would let this through.
             o.order = {"crop", "resize", "adjust", "crop"};
         },
         "img.err.field|order"},
        {"order of three",
         [](Opts& o) {
             o.order = {"crop", "resize", "adjust"};
         },
         "img.err.field|order"},
        {"order adds orient", [](Opts& o) { o.order.push_back("orient"); }, "img.err.field|order"},
        {"order capitalised", [](Opts& o) { o.order[0] = "Crop"; }, "img.err.field|order"},
        {"order empty", [](Opts& o) { o.order.clear(); }, "img.err.field|order"},
        {"crop off still checked", [](Opts& o) { o.crop.w = 0; }, "img.err.field|crop"},
        {"crop w tiny", [](Opts& o) { o.crop.w = 0.005; }, "img.err.field|crop"},
        {"crop at lower bounds", [](Opts& o) { o.crop.w = o.crop.h = 0.01; }, "ok"},
        {"crop h over",
         [](Opts& o) {
             // With both sides nearly equal the ratio stays close to 1, so it is the size of h
             // that fails here.
             o.crop.w = 100000;
             o.crop.h = 100000.5;
         },
         "img.err.field|crop"},
        {"crop ratio 100",
         [](Opts& o) {
             // The ratio is w / h: 100 / 1 = 100 is still accepted.
             o.crop.w = 100;
             o.crop.h = 1;
         },
         "ok"},
        {"crop ratio 0.005",
         [](Opts& o) {
             // 1 / 200 = 0.005 is too narrow, although each side on its own is in range.
             o.crop.w = 1;
             o.crop.h = 200;
         },
         "img.err.field|crop"},
        {"crop w nan", [](Opts& o) { o.crop.w = kNan; }, "img.err.field|crop"},
        {"crop w infinite", [](Opts& o) { o.crop.w = HUGE_VAL; }, "img.err.field|crop"},
        {"crop fx 1.5", [](Opts& o) { o.crop.fx = 1.5; }, "img.err.field|crop"},
        {"crop fx -0", [](Opts& o) { o.crop.fx = -0.0; }, "ok"},
        {"crop fy nan", [](Opts& o) { o.crop.fy = kNan; }, "img.err.field|crop"},
        {"resize w 0", [](Opts& o) { o.resize.w = 0; }, "img.err.field|resize"},
        {"resize h 65001", [](Opts& o) { o.resize.h = 65001; }, "img.err.field|resize"},
        {"resize long 65000",
         [](Opts& o) {
             // The area limit of the box rows below does not apply in Long mode: 65000 x 65000
             // passes, while a box of 15812 x 15812 is already too large.
             o.resize.mode = ResizeMode::Long;
             o.resize.w = o.resize.h = 65000;
         },
         "ok"},
        {"box 15811 square", [](Opts& o) { o.resize.w = o.resize.h = 15811; }, "ok"},
        {"box 15812 square", [](Opts& o) { o.resize.w = o.resize.h = 15812; },
         "img.err.field|resize"},
        {"box 25000 x 10000",
         [](Opts& o) {
             // 25000 x 10000 = 250,000,000 pixels is the largest box area accepted. The square
             // rows above straddle the same limit: 15811 squared is 249,987,721 and 15812 squared
             // is 250,019,344.
             o.resize.w = 25000;
             o.resize.h = 10000;
         },
         "ok"},
        {"box 25000 x 10001",
         [](Opts& o) {
             // One more row of pixels gives 250,025,000, over the limit, though both sides are far
             // below 65000.
             o.resize.w = 25000;
             o.resize.h = 10001;
         },
         "img.err.field|resize"},
        {"resize bg none", [](Opts& o) { o.resize.bg = "none"; }, "ok"},
        {"resize bg upper case", [](Opts& o) { o.resize.bg = "#ABCDEF"; }, "ok"},
        {"resize bg three digits", [](Opts& o) { o.resize.bg = "#fff"; }, "img.err.field|resize"},
        {"resize bg None", [](Opts& o) { o.resize.bg = "None"; }, "img.err.field|resize"},
        {"brightness -100", [](Opts& o) { o.adjust.brightness = -100; }, "ok"},
        {"brightness 100.5", [](Opts& o) { o.adjust.brightness = 100.5F; }, "img.err.field|adjust"},
        {"contrast nan", [](Opts& o) { o.adjust.contrast = kNanF; }, "img.err.field|adjust"},
        {"saturation inf", [](Opts& o) { o.adjust.saturation = kInfF; }, "img.err.field|adjust"},
        {"sharpen -1", [](Opts& o) { o.adjust.sharpen = -1; }, "img.err.field|adjust"},
        {"pos 9", [](Opts& o) { o.logo.pos = 9; }, "img.err.field|logo"},
        {"size 0.5", [](Opts& o) { o.logo.size = 0.5F; }, "img.err.field|logo"},
        {"opacity nan", [](Opts& o) { o.logo.opacity = kNanF; }, "img.err.field|logo"},
        {"margin 45", [](Opts& o) { o.logo.margin = 45; }, "ok"},
        {"margin 45.5", [](Opts& o) { o.logo.margin = 45.5F; }, "img.err.field|logo"},
        {"logo color bad", [](Opts& o) { o.logo.color = "ffffff"; }, "img.err.field|logo"},
        {"font Segoe", [](Opts& o) { o.logo.font = "Segoe"; }, "img.err.field|logo"},
        {"font times", [](Opts& o) { o.logo.font = "times"; }, "ok"},
        {"text 200 accented", [](Opts& o) { o.logo.text = repeat("ệ", 200); }, "ok"},
        {"text 201 accented", [](Opts& o) { o.logo.text = repeat("ệ", 201); },
         "img.err.field|logo"},
        {"path 4000 bytes", [](Opts& o) { o.logo.path = std::string(4000, 'p'); }, "ok"},
        {"path 4001 bytes", [](Opts& o) { o.logo.path = std::string(4001, 'p'); },
         "img.err.field|logo"},
        {"quality 0", [](Opts& o) { o.out.quality = 0; }, "img.err.field|out"},
        {"quality 101", [](Opts& o) { o.out.quality = 101; }, "img.err.field|out"},
        {"limitKb 0 with limit off", [](Opts& o) { o.out.limitKb = 0; }, "img.err.field|out"},
        {"limitKb 100001", [](Opts& o) { o.out.limitKb = 100001; }, "img.err.field|out"},
        {"out bg none", [](Opts& o) { o.out.bg = "none"; }, "img.err.field|out"},
        {"name 120 accented", [](Opts& o) { o.out.name = repeat("đ", 120); }, "ok"},
        {"name 121", [](Opts& o) { o.out.name = std::string(121, 'n'); }, "img.err.field|out"},
        {"bad crop and bad out",
         [](Opts& o) {
             // Two groups are bad but one error comes back, and crop is reported ahead of out.
             o.crop.fx = 2;
             o.out.quality = 0;
         },
         "img.err.field|crop"},
        {"bad order hides the rest",
         [](Opts& o) {
             // The order list is checked before any group, so its error hides the bad crop and
             // logo.
             o.order.clear();
             o.crop.w = 0;
             o.logo.pos = 200;
         },
         "img.err.field|order"},
        {"bad adjust before bad logo",
         [](Opts& o) {
             o.adjust.sharpen = 101;
             o.logo.font = "";
         },
         "img.err.field|adjust"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each row, so that one row's change cannot leak into the next.
        Opts o = default_opts();
        c.change(o);
        EXPECT_EQ(outcome(o), c.expect);
    }
}

}  // namespace
}  // namespace mirvo::opts
