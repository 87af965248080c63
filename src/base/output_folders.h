#pragma once

#include <string_view>

namespace mirvo {

/// The output subfolder used when none is named.
inline constexpr std::string_view kDefaultSubfolder = "anh-da-xu-ly";

/// The folder, inside each root, that holds the backups of overwritten sources.
inline constexpr std::string_view kBackupFolder = "anh-goc-sao-luu";

}  // namespace mirvo
