#pragma once

// The main window's size and place at start, taken from the work area of the monitor the
// program starts on. Sizing never shows the window.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mirvo::shell {

/// Share of the work area (width, height), the cap in logical pixels, the upper limit as a
/// share of the work area, and the minimum used when a configuration gives none.
inline constexpr double kShareWidth = 0.72;
inline constexpr double kShareHeight = 0.80;
inline constexpr double kCapWidth = 1680.0;
inline constexpr double kCapHeight = 1040.0;
inline constexpr double kUpperLimit = 0.94;
inline constexpr double kFallbackMinWidth = 720.0;
inline constexpr double kFallbackMinHeight = 480.0;

/// A rectangle in physical pixels.
struct PhysicalRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PhysicalPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};

struct MonitorInfo {
    /// The whole monitor, which decides whether it holds the pointer.
    PhysicalRect bounds;
    /// The part that panels and docks leave free.
    PhysicalRect work_area;
    /// Physical pixels per logical pixel.
    double scale = 1.0;
};

/// The size part of a window description, in logical pixels.
struct WindowSizeConfig {
    double width = 0;
    double height = 0;
    std::optional<double> min_width;
    std::optional<double> min_height;
};

/// What the sizing sends: the start size W x H and the minimum (logical), the position of the
/// work area's top-left corner and the inner size (physical).
struct WindowPlan {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double min_width = 0;
    double min_height = 0;
    PhysicalPoint position;
    std::uint32_t inner_width = 0;
    std::uint32_t inner_height = 0;
    bool operator==(const WindowPlan&) const = default;
};

/// W = floor(min(clamp(0.72 lw, w, max(w, 1680)), 0.94 lw)) and H alike with 0.80, 1040 and
/// lh, where lw x lh is the work area divided by `scale`; the minimum is min(minW, W) x
/// min(minH, H) (720 x 480 when the configuration gives none); the inner size is W x H times
/// `scale`, truncated and held within 32 bits.
WindowPlan plan_main_window(const WindowSizeConfig& config, const PhysicalRect& work_area,
                            double scale);

/// The centred top-left corner for a window of outer size `outer` (physical): x + (Ww - ow) / 2
/// and the larger of y and y + (Wh - oh) / 2, in signed 32-bit arithmetic truncating toward
/// zero. The top edge never goes above the work area; the left edge is not limited.
PhysicalPoint centred_position(const PhysicalRect& work_area, std::uint32_t outer_width,
                               std::uint32_t outer_height);

/// The monitor whose bounds hold the point (right and bottom edges excluded), or null.
const MonitorInfo* monitor_at(const std::vector<MonitorInfo>& monitors, PhysicalPoint point);

/// What the sizing needs of the desktop shell, on the main thread. A failing request is
/// ignored by the caller.
class WindowPlatform {
public:
    virtual ~WindowPlatform() = default;

    /// The size configuration of the window "main", or nothing when the window or its
    /// configuration does not exist.
    virtual std::optional<WindowSizeConfig> main_window_config() = 0;
    /// The pointer position, or nothing when it cannot be read.
    virtual std::optional<PhysicalPoint> cursor_position() = 0;
    virtual std::vector<MonitorInfo> monitors() = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;
    /// The window requests, in the units their names give.
    virtual void set_min_inner_size_logical(double width, double height) = 0;
    virtual void set_outer_position_physical(PhysicalPoint corner) = 0;
    virtual void set_inner_size_physical(std::uint32_t width, std::uint32_t height) = 0;
    /// The window's outer size, frame included, or nothing when it cannot be read.
    virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size_physical() = 0;
};

/// Sizes and centres the main window: picks the monitor under the pointer (else the primary
/// one; with neither it changes nothing), sends the minimum, the work area's corner and the
/// inner size of `plan_main_window`, then reads the outer size and moves the window to
/// `centred_position` (skipped when the outer size cannot be read).
void size_main_window(WindowPlatform& platform);

}  // namespace mirvo::shell
