#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/opts/file_dialog_platform.h"
#include "base/result.h"
#include "base/settings_host.h"

namespace mirvo::commands {

/// The label of the program's one window.
inline constexpr std::string_view kMainWindow = "main";

/// A native open dialog that `img_pick` asks for.
struct PickDialog {
    enum class Choice : std::uint8_t { Files, File, Folders, Folder };
    Choice choice = Choice::Files;
    /// The only entry of the file-type list (file choices only).
    std::optional<opts::FileFilter> filter;
    /// The window the dialog belongs to; empty for none.
    std::string window;
};

/// What the commands need of the desktop shell. The GTK shell implements it; tests fake it.
/// `emit` (from SettingsHost), `post_to_main`, `request_exit` and `show_main_window` may be
/// called from any thread; the window operations only on the main thread; the dialogs block
/// and are called only off the main thread.
class Host : public SettingsHost {
public:
    /// Runs `fn` on the main thread, after the calls posted before it. False when the main
    /// loop no longer takes work (the function is then dropped).
    virtual bool post_to_main(std::function<void()> fn) = 0;

    /// Ends the program with `code` through the main loop; when that cannot be asked, cleans up
    /// and ends the process at once.
    virtual void request_exit(int code) = 0;

    /// Applies a window action ("min", "max", "hide", "close"; anything else does nothing) to
    /// the window with this label. Failures are ignored.
    virtual void window_action(std::string_view window, std::string_view action) = 0;

    /// Waits until the main window's content fills it and shows it, unless the program started
    /// hidden or the window was shown already. Blocks for up to about 1.5 s: called on a thread
    /// of its own.
    virtual void reveal_when_ready() = 0;

    /// Shows a pick dialog and returns the chosen paths in the dialog's order; empty when the
    /// user cancels or no dialog can be shown.
    virtual std::vector<std::filesystem::path> pick(const PickDialog& dialog) = 0;

    /// The preset-file dialogs, owned by the main window.
    virtual opts::FileDialogPlatform& file_dialogs() = 0;

    /// Shows a file in the desktop's file manager, selected. Fails with the key of the error
    /// when no file manager can be started.
    virtual Result<void> reveal_file(const std::filesystem::path& file) = 0;

    /// Opens a folder in the desktop's file manager, without waiting; failures are ignored.
    virtual void open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace mirvo::commands
