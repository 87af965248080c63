#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace mirvo {

/// The message key of a file-system error: not found, denied, disk full, or "img.err.io|text".
Error map_io_error(std::error_code ec);
/// The same for an errno value.
Error map_errno(int err);

/// Writes `bytes` to `path` through `path` + ".tmp": write, fsync, rename over the target,
/// fsync of the folder. The temporary file is removed on failure.
Result<void> atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> atomic_write(const std::filesystem::path& path, std::string_view text);

/// Reads a whole file; fails with the mapped file error.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

/// Reads at most `max_bytes` + 1 bytes, so callers can tell "over the cap" by bytes actually read.
Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes);

/// fsync of a file or folder by path.
Result<void> fsync_path(const std::filesystem::path& path);

}  // namespace mirvo
