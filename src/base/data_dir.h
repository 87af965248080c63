#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mirvo {

/// The per-user data folder: "APP_DATA_DIR" when set and not empty (used unchanged, a relative
/// value against the current folder), else $XDG_DATA_HOME (default ~/.local/share; a relative
/// value is ignored, as the XDG rules say) joined with "vn.mirvo.image", or that identifier alone
/// when no base folder is known. Creates nothing and does not look at the disk.
std::filesystem::path app_data_dir();

/// Stores the data folder once at start-up (window mode); later calls are ignored.
void set_data_folder(std::filesystem::path folder);

/// The stored data folder, if any.
std::optional<std::filesystem::path> data_folder();

/// Empties the data-folder cell again. Tests only: the program sets the cell once.
void reset_data_folder_for_testing();

/// The stored data folder joined with `name`, or "." joined with it while none is stored.
std::filesystem::path data_path(std::string_view name);

}  // namespace mirvo
