#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirvo::opts {

/// The system's text for an errno value, with its code: "No such file or directory (os error 2)".
std::string os_error_text(int err);

/// An "img.err.io" error carrying the system's text for `err`.
Error io_error(int err);

/// The whole file as bytes, or nothing when it does not exist. Any other failure is
/// "img.err.io" with the system's text.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

/// Writes `text` to `temp` (created or truncated), flushes it to the disk, renames it over
/// `target` and flushes the folder, so a crash leaves either the old or the new file. Failures
/// are "img.err.io" with the system's text; the temporary file is then left where it is.
Result<void> write_through_temp(const std::filesystem::path& target,
                                const std::filesystem::path& temp, std::string_view text);

}  // namespace mirvo::opts
