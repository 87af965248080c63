/*
 * Computes the main window's start size in logical pixels, converts it to physical ones and sends
 * it to the platform. size_main_window drives the rest: it picks a monitor, has plan_main_window
 * derive the numbers from work area and scale, and corrects the position with centred_position
 * once the outer size can be read. The other functions only calculate or search.
 */
#include "shell/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirvo::shell {
namespace {

// The low bound is tested first and so wins if the bounds cross; a NaN fails both tests and comes
// back unchanged.
double clamp_low_first(double v, double lo, double hi) {
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

// floor(min(clamp(share * l, configured, max(configured, cap)), 0.94 * l)).
std::uint32_t start_extent(double logical, double share, double configured, double cap) {
    // With 1200 configured and a cap of 1680, a width of 1920 gives 1382.4, already in range, so
    // 1382. A width of 1010 gives 727.2, raised to 1200, then cut to 949.4, so 949: the work area
    // wins over the configuration.
    const double v =
        std::min(clamp_low_first(share * logical, configured, std::max(configured, cap)),
                 kUpperLimit * logical);
    const double f = std::floor(v);
    // Written as a negation so that NaN also ends as 0 instead of reaching the cast, which is
    // undefined for it.
    if (!(f > 0))
        return 0;
    return f >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                             : static_cast<std::uint32_t>(f);
}

std::uint32_t to_physical(std::uint32_t logical, double scale) {
    const double v = std::trunc(static_cast<double>(logical) * scale);
    if (!(v > 0))
        return 0;
    return v >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                             : static_cast<std::uint32_t>(v);
}

}  // namespace

WindowPlan plan_main_window(const WindowSizeConfig& config, const PhysicalRect& work_area,
                            double scale) {
    const double lw = static_cast<double>(work_area.width) / scale;
    const double lh = static_cast<double>(work_area.height) / scale;
    WindowPlan plan;
    plan.width = start_extent(lw, kShareWidth, config.width, kCapWidth);
    plan.height = start_extent(lh, kShareHeight, config.height, kCapHeight);
    plan.min_width =
        std::min(config.min_width.value_or(kFallbackMinWidth), static_cast<double>(plan.width));
    plan.min_height =
        std::min(config.min_height.value_or(kFallbackMinHeight), static_cast<double>(plan.height));
    plan.position = {work_area.x, work_area.y};
    plan.inner_width = to_physical(plan.width, scale);
    plan.inner_height = to_physical(plan.height, scale);
    return plan;
}

PhysicalPoint centred_position(const PhysicalRect& work_area, std::uint32_t outer_width,
                               std::uint32_t outer_height) {
    // Signed 32-bit arithmetic as the window system uses it; the wrap of very large values is
    // done in unsigned form to stay defined.
    auto diff = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); };
    auto add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                         static_cast<std::uint32_t>(b));
    };
    // A window wider than the area gets a negative offset: 1000 - 1201 = -201, halved to -100.
    const std::int32_t left = add(work_area.x, diff(work_area.width, outer_width) / 2);
    const std::int32_t top =
        std::max(work_area.y, add(work_area.y, diff(work_area.height, outer_height) / 2));
    return {left, top};
}

const MonitorInfo* monitor_at(const std::vector<MonitorInfo>& monitors, PhysicalPoint point) {
    for (const MonitorInfo& m : monitors) {
        // Widened to 64 bits so that adding the width to x cannot overflow near the 32-bit limit.
        const std::int64_t x0 = m.bounds.x;
        const std::int64_t y0 = m.bounds.y;
        if (point.x >= x0 && point.x < x0 + m.bounds.width && point.y >= y0 &&
            point.y < y0 + m.bounds.height)
            return &m;
    }
    return nullptr;
}

void size_main_window(WindowPlatform& platform) {
    const auto config = platform.main_window_config();
    if (!config)
        return;
    std::optional<MonitorInfo> monitor;
    if (const auto cursor = platform.cursor_position()) {
        const auto all = platform.monitors();
        // Copied out, because the pointer leads into `all`, which ends with this block.
        if (const MonitorInfo* m = monitor_at(all, *cursor))
            monitor = *m;
    }
    if (!monitor)
        monitor = platform.primary_monitor();
    if (!monitor || !(monitor->scale > 0))
        return;
    const WindowPlan plan = plan_main_window(*config, monitor->work_area, monitor->scale);
    platform.set_min_inner_size_logical(plan.min_width, plan.min_height);
    platform.set_outer_position_physical(plan.position);
    platform.set_inner_size_physical(plan.inner_width, plan.inner_height);
    // Centring needs the size with the frame, so it is read after the inner size is set; without a
    // reading the window stays at the work area's corner.
    const auto outer = platform.outer_size_physical();
    if (!outer)
        return;
    platform.set_outer_position_physical(
        centred_position(monitor->work_area, outer->first, outer->second));
}

}  // namespace mirvo::shell
