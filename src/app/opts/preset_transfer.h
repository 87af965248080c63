#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/opts/file_dialog_platform.h"
#include "app/opts/preset_store.h"
#include "base/result.h"

namespace mirvo::opts {

/// What an export did when it did not fail.
enum class ExportOutcome : std::uint8_t {
    Written,       ///< The file holds the preset.
    NoFileChosen,  ///< The user closed the save dialog without a name; nothing was written.
};

/// Writes the preset that `id` finds (any id or name lookup) to `path`, or to a file the user
/// picks in the save dialog; "img.err.not_found" for an unknown preset. Runs blocking; call it
/// off the window's thread.
Result<ExportOutcome> export_preset(std::string_view id, std::optional<std::string> path,
                                    FileDialogPlatform& dialogs);

/// A preset file stored as a new user preset.
struct ImportOutcome {
    SavedPreset saved;
    bool logo_dropped = false;  ///< Its logo file is not on this computer; the path was cleared.
};

/// Reads the preset file at `path`, or one the user picks, and stores it as a new user preset
/// under a name no preset uses. Nothing when no file was chosen. Runs blocking.
Result<std::optional<ImportOutcome>> import_preset(std::optional<std::string> path,
                                                   FileDialogPlatform& dialogs);

}  // namespace mirvo::opts
