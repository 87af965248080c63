#pragma once

#include <string_view>

namespace mirvo {

// Every event the program sends to its pages, by the name the page listens for. The layers
// that send them sit apart (settings in base, batches in commands, the tray, the close and the
// window in the shell), so the names live here, below all of them.

/// After each settings update, with the compact record.
inline constexpr std::string_view kEventSettingsChanged = "settings-changed";
/// A group of image results of a batch run with the running summary.
inline constexpr std::string_view kEventProgress = "img-progress";
/// The end of a batch run: its summary, or why it could not run.
inline constexpr std::string_view kEventDone = "img-done";
/// A close met a running batch (payload null).
inline constexpr std::string_view kEventCloseAsk = "img-close-ask";
/// Open a page: the tray's "settings" item.
inline constexpr std::string_view kEventNav = "nav";
/// Files dragged over the window: entering, moving, leaving, dropped.
inline constexpr std::string_view kEventDragEnter = "drag-enter";
inline constexpr std::string_view kEventDragOver = "drag-over";
inline constexpr std::string_view kEventDragLeave = "drag-leave";
inline constexpr std::string_view kEventDragDrop = "drag-drop";

}  // namespace mirvo
