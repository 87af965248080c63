/*
 * Checks how the main window's start size, minimum size and position follow from a monitor's work
 * area and scale. The first two tests feed plain numbers to plan_main_window and centred_position.
 * The last one runs size_main_window against a FakeWindow and compares its log, so the order of
 * the window calls is part of the expectation. Sizes in a plan are logical, while positions, work
 * areas and inner sizes are physical pixels.
 */
#include "shell/window_geometry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_info.h"
#include "shell_fakes.h"

namespace mirvo::shell {
namespace {

// Taken from the application's own configuration, while the expected results below are literals. A
// change to kMainWindowConfig therefore means working out the rows again.
const WindowSizeConfig kMain{kMainWindowConfig.width, kMainWindowConfig.height,
                             kMainWindowConfig.min_width, kMainWindowConfig.min_height};

TEST(WindowGeometryTest, StartSizeFollowsTheWorkArea) {
    struct Case {
        WindowSizeConfig config;
        std::uint32_t ww, wh;
        double scale;
        std::uint32_t w, h;
        double min_w, min_h;
        std::uint32_t inner_w, inner_h;
    };
    const WindowSizeConfig big{1800, 1100, 1020, 660};
    const WindowSizeConfig no_min{1260, 820, std::nullopt, std::nullopt};
    // In the first row 1382 x 832 is 72 % and 80 % of 1920 x 1040, with the fraction dropped. At
    // scale 1.5 the work area 1920 x 1032 is 1280 x 688 logical; 94 % of that gives 1203 x 646,
    // and multiplying back gives 1804 x 969. The minimum height drops from 660 to 646 there,
    // because it may not exceed the start height.
    const Case cases[] = {
        {kMain, 1920, 1040, 1.0, 1382, 832, 1020, 660, 1382, 832},
        {kMain, 2560, 1400, 1.0, 1680, 1040, 1020, 660, 1680, 1040},
        {kMain, 1366, 728, 1.0, 1260, 684, 1020, 660, 1260, 684},
        {kMain, 1920, 1032, 1.5, 1203, 646, 1020, 646, 1804, 969},
        {kMain, 3840, 2080, 2.0, 1382, 832, 1020, 660, 2764, 1664},
        // 94 % of the work area wins over the configured size on a small screen.
        {kMain, 1280, 680, 1.0, 1203, 639, 1020, 639, 1203, 639},
        // A configured size above the cap is used unchanged where it fits...
        {big, 3840, 2160, 1.0, 1800, 1100, 1020, 660, 1800, 1100},
        // ...and cut to 94 % where it does not.
        {big, 1920, 1080, 1.0, 1800, 1015, 1020, 660, 1800, 1015},
        {big, 1600, 1000, 1.0, 1504, 940, 1020, 660, 1504, 940},
        // Without a configured minimum, 720 x 480 (still never above the start size).
        {no_min, 1920, 1040, 1.0, 1382, 832, 720, 480, 1382, 832},
        {no_min, 600, 400, 1.0, 564, 376, 564, 376, 564, 376},
        // A fractional scale: the physical size is truncated, not rounded.
        {kMain, 2736, 1824, 1.75, 1260, 833, 1020, 660, 2205, 1457},
    };
    for (const Case& c : cases) {
        // The origin is neither zero nor positive on both axes, so a plan that ignored the work
        // area's corner would fail the position check.
        const PhysicalRect work{10, -20, c.ww, c.wh};
        const WindowPlan plan = plan_main_window(c.config, work, c.scale);
        const std::string where = std::to_string(c.ww) + "x" + std::to_string(c.wh) + "@" +
                                  std::to_string(c.scale) + " cfg " +
                                  std::to_string(c.config.width);
        EXPECT_EQ(plan.width, c.w) << where;
        EXPECT_EQ(plan.height, c.h) << where;
        EXPECT_EQ(plan.min_width, c.min_w) << where;
        EXPECT_EQ(plan.min_height, c.min_h) << where;
        EXPECT_EQ(plan.position, (PhysicalPoint{10, -20})) << where;
        EXPECT_EQ(plan.inner_width, c.inner_w) << where;
        EXPECT_EQ(plan.inner_height, c.inner_h) << where;
    }
}

TEST(WindowGeometryTest, CentringNeverLiftsTheTopAboveTheWorkArea) {
    struct Case {
        PhysicalRect work;
        std::uint32_t ow, oh;
        PhysicalPoint want;
    };
    // The first row is (1920 - 1382) / 2 = 269 and (1040 - 832) / 2 = 104. In the fourth row the
    // window is 100 too tall, which would put its top at 40 - 50 = -10; the expected 40 shows the
    // top being held at the work area's edge, while the left edge may go to -100.
    const Case cases[] = {
        {{0, 0, 1920, 1040}, 1382, 832, {269, 104}},
        {{0, 0, 1920, 1040}, 1383, 833, {268, 103}},  // odd difference truncates
        {{1920, 30, 2560, 1400}, 1680, 1040, {2360, 210}},
        {{0, 40, 1000, 600}, 1200, 700, {-100, 40}},        // wider: the left edge goes past
        {{-1280, 0, 1280, 1024}, 1281, 500, {-1280, 262}},  // -1 / 2 truncates toward zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(centred_position(c.work, c.ow, c.oh), c.want) << c.ow << "x" << c.oh;
}

// Two monitors side by side that share the edge x = 1920. Their work areas are equal in logical
// size, 1920 x 1040, so both lead to a 1382 x 832 window and differ in physical pixels by the
// scale of 2.
const MonitorInfo kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
const MonitorInfo kRight{{1920, 0, 3840, 2160}, {1920, 0, 3840, 2080}, 2.0};

TEST(WindowGeometryTest, SizingPicksTheMonitorUnderThePointer) {
    struct Case {
        std::string name;
        std::optional<PhysicalPoint> cursor;
        std::optional<MonitorInfo> primary;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> outer;
        std::vector<std::string> want;
    };
    // A full log has four steps: minimum size, move to the work area's corner, resize, then centre
    // with the outer size read back. On the second monitor the last position is 1920 + (3840 -
    // 2764) / 2 = 2458 and (2080 - 1664) / 2 = 208. Without an outer size the final move is left
    // out.
    const Case cases[] = {
        {"pointer on the second monitor, its scale",
         PhysicalPoint{2500, 100},
         kLeft,
         std::pair<std::uint32_t, std::uint32_t>{2764, 1664},
         {"min 1020x660", "pos 1920,0", "size 2764x1664", "pos 2458,208"}},
        {"pointer on the first",
         PhysicalPoint{5, 5},
         kRight,
         std::pair<std::uint32_t, std::uint32_t>{1382, 832},
         {"min 1020x660", "pos 0,0", "size 1382x832", "pos 269,104"}},
        {"pointer outside every monitor: the primary",
         PhysicalPoint{-50, 5},
         kLeft,
         std::pair<std::uint32_t, std::uint32_t>{1382, 832},
         {"min 1020x660", "pos 0,0", "size 1382x832", "pos 269,104"}},
        {"pointer unreadable: the primary",
         std::nullopt,
         kRight,
         std::pair<std::uint32_t, std::uint32_t>{2764, 1664},
         {"min 1020x660", "pos 1920,0", "size 2764x1664", "pos 2458,208"}},
        {"right edge belongs to the next monitor",
         PhysicalPoint{1920, 10},
         kLeft,
         std::pair<std::uint32_t, std::uint32_t>{2764, 1664},
         {"min 1020x660", "pos 1920,0", "size 2764x1664", "pos 2458,208"}},
        {"outer size unreadable: stays at the corner",
         PhysicalPoint{5, 5},
         kLeft,
         std::nullopt,
         {"min 1020x660", "pos 0,0", "size 1382x832"}},
        {"no monitor at all", std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        test::FakeWindow w;
        w.all = {kLeft, kRight};
        w.cursor = c.cursor;
        w.primary = c.primary;
        w.outer = c.outer;
        size_main_window(w);
        EXPECT_EQ(w.log, c.want) << c.name;
    }
    test::FakeWindow missing;
    // With no window configuration nothing may be touched, even though a primary monitor is there.
    missing.config.reset();
    missing.primary = kLeft;
    size_main_window(missing);
    EXPECT_TRUE(missing.log.empty());
}

}  // namespace
}  // namespace mirvo::shell
