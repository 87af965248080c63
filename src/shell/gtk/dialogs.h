#pragma once

// The file dialogs of the commands: GtkFileChooserNative on the main thread, shown
// asynchronously, while the calling task thread waits for the answer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "app/commands/host.h"
#include "app/opts/file_dialog_platform.h"

namespace mirvo::shell::gtk {

/// What one dialog asks.
struct DialogRequest {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool multiple = false;
    std::optional<opts::FileFilter> filter;
    /// Save dialogs: the proposed name; they ask before replacing a file.
    std::string proposed_name;
    /// The folder the dialog opens in; the system's choice when empty.
    std::filesystem::path folder;
};

/// Shows the dialog owned by `parent` (may be null) and waits for it; the chosen paths in the
/// dialog's order, empty when cancelled or when the main loop takes no more work. Call off the
/// main thread only.
std::vector<std::filesystem::path> run_dialog(GtkWindow* parent, const DialogRequest& request);

/// The dialog of an `img_pick` call.
DialogRequest pick_request(const commands::PickDialog& dialog);

/// The preset-file dialogs, owned by the main window.
class GtkFileDialogs : public opts::FileDialogPlatform {
public:
    explicit GtkFileDialogs(GtkWindow* parent) : parent_(parent) {}
    std::optional<std::string> pick_open(const opts::FileFilter& filter) override;
    std::optional<std::string> pick_save(const opts::FileFilter& filter,
                                         std::string_view proposed_name) override;

private:
    GtkWindow* parent_;
};

/// A case-insensitive glob for one extension: "jpg" -> "*.[jJ][pP][gG]".
std::string extension_glob(std::string_view extension);

}  // namespace mirvo::shell::gtk
