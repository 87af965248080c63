#pragma once

#include <filesystem>

#include "app/opts/dialogs.h"
#include "base/json.h"
#include "base/result.h"

namespace mirvo::opts {

/// Command body: {"id": string, "path": string or null (or absent)}. Writes the preset that
/// `id` finds to `path`, or to a file the user picks in the save dialog. Replies true when
/// written and false when no file was chosen. Runs blocking; call it off the window's thread.
Result<Json> img_preset_export(const Json& args, FileDialogs& dialogs);

/// Command body: {"path": string or null (or absent)}. Reads the preset file at `path`, or one
/// the user picks, and stores it as a new user preset under a name no preset uses. Replies
/// {"id", "logoDropped", "name"}, or null when no file was chosen. Runs blocking.
Result<Json> img_preset_import(const Json& args, FileDialogs& dialogs);

}  // namespace mirvo::opts
