#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/opts/dialogs.h"
#include "app/opts/preset_store.h"
#include "base/json.h"
#include "base/result.h"

namespace mirvo::opts {

/// The temporary file an export writes before renaming it onto `target`: the file name's
/// extension replaced by "mirvoimage.tmp", or ".mirvoimage.tmp" appended when it has none.
std::filesystem::path export_temp_path(const std::filesystem::path& target);

/// Writes the preset that `id` finds (any id or name lookup) to `path`, or to a file the user
/// picks in the save dialog. True when written, false when no file was chosen; "img.err.not_found"
/// for an unknown preset. Runs blocking; call it off the window's thread.
Result<bool> export_preset(std::string_view id, std::optional<std::string> path,
                           FileDialogs& dialogs);

/// A preset file stored as a new user preset.
struct ImportOutcome {
    SavedPreset saved;
    bool logo_dropped = false;  ///< Its logo file is not on this computer; the path was cleared.
};

/// Reads the preset file at `path`, or one the user picks, and stores it as a new user preset
/// under a name no preset uses. Nothing when no file was chosen. Runs blocking.
Result<std::optional<ImportOutcome>> import_preset(std::optional<std::string> path,
                                                   FileDialogs& dialogs);

/// Command body: {"id": string, "path": string or null (or absent)}. Writes the preset that
/// `id` finds to `path`, or to a file the user picks in the save dialog. Replies true when
/// written and false when no file was chosen. Runs blocking; call it off the window's thread.
Result<Json> img_preset_export(const Json& args, FileDialogs& dialogs);

/// Command body: {"path": string or null (or absent)}. Reads the preset file at `path`, or one
/// the user picks, and stores it as a new user preset under a name no preset uses. Replies
/// {"id", "logoDropped", "name"}, or null when no file was chosen. Runs blocking.
Result<Json> img_preset_import(const Json& args, FileDialogs& dialogs);

}  // namespace mirvo::opts
