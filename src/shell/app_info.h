#pragma once

// Who the program is and how its one window is described: constants of the build that the
// desktop shell reads before it opens anything.

#include <cstdint>
#include <string_view>

namespace mirvo::shell {

inline constexpr std::string_view kProductName = "Mirvo Image";
inline constexpr std::string_view kCompanyName = "mirvo";
/// The package name; the package description is the product name and the author list is empty.
inline constexpr std::string_view kPackageName = "mirvo-image";
/// The application identifier: the data folder's name, the autostart entry's name, the
/// instance folder's name and `core_info`'s `identifier`.
inline constexpr std::string_view kIdentifier = "vn.mirvo.image";

/// The version 0.1.1 as a semantic version without pre-release or build part.
struct Version {
    int major;
    int minor;
    int patch;
};
inline constexpr Version kVersionParts{0, 1, 1};
/// The version in dotted form.
inline constexpr std::string_view kVersion = "0.1.1";

/// The page's own URI scheme: the web view loads `kStartUrl`, every file of the page and every
/// command call goes through `kScheme`, and only pages of `kOrigin` may call.
inline constexpr std::string_view kScheme = "mirvo";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "mirvo://app";
inline constexpr std::string_view kStartUrl = "mirvo://app/index.html";

/// The environment switch of the test builds: only the exact value "1" counts. It skips the
/// single-instance guard and allows WebDriver automation.
inline constexpr std::string_view kTestSwitch = "MIRVO_IMAGE_TEST";

/// The description of a window of the program. Sizes are logical pixels (before the
/// monitor's scale factor).
struct WindowConfig {
    std::string_view label;
    /// The page, a key of the asset table without its leading "/".
    std::string_view page;
    std::string_view title;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t min_width;
    std::uint32_t min_height;
    /// Created by the shell when the application starts.
    bool create_at_start;
    /// Shown when created; the main window is not: the reveal shows it.
    bool visible;
    /// Takes the keyboard focus when created.
    bool focus;
    /// A system frame and title bar; the main window has none, the page draws its own.
    bool decorations;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    /// Centred on the screen when created (no position is given).
    bool centred;
    /// A drop shadow although the window has no frame.
    bool shadow;
    /// Files dropped on the window become drop events with their paths; the view never
    /// navigates to a dropped file.
    bool file_drop;
    /// The web view's own keyboard shortcuts; its zoom shortcuts are off in every case.
    bool browser_shortcuts;
    bool zoom_shortcuts;
    /// The web view keeps its data between runs (in the data folder).
    bool private_browsing;
};

/// The main window: label "main", page "index.html", 1260 x 820, at least 1020 x 660,
/// created hidden and unfocused at start, centred, frameless with a shadow, resizable.
inline constexpr WindowConfig kMainWindowConfig{
    .label = "main",
    .page = "index.html",
    .title = kProductName,
    .width = 1260,
    .height = 820,
    .min_width = 1020,
    .min_height = 660,
    .create_at_start = true,
    .visible = false,
    .focus = false,
    .decorations = false,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .centred = true,
    .shadow = true,
    .file_drop = true,
    .browser_shortcuts = true,
    .zoom_shortcuts = false,
    .private_browsing = false,
};

}  // namespace mirvo::shell
