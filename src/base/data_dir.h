#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mirvo {

/// The per-user data folder: "APP_DATA_DIR" when set and not empty, else $XDG_DATA_HOME
/// (default ~/.local/share) joined with "vn.mirvo.image". Creates nothing.
std::filesystem::path app_data_dir();

/// Stores the data folder once at start-up (window mode); later calls are ignored.
void set_data_folder(std::filesystem::path folder);

/// The stored data folder, if any.
std::optional<std::filesystem::path> data_folder();

/// The stored data folder joined with `name`, or "." joined with it while none is stored.
std::filesystem::path data_path(std::string_view name);

}  // namespace mirvo
