#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
/// "img.err.io" with the system's text for `err` and its code ("... (os error 2)"), whatever
/// its kind: for the few messages that name the failed status query itself.
Error os_error(int err);

/// Writes `bytes` to `path` through a temporary file beside it, named after the target with
/// the process id and a per-process counter ("<name>.<pid>-<n>.tmp", the name shortened so the
/// whole stays within 255 bytes), so two writes of one file never share a temporary: create,
/// write, fsync, rename over the target, fsync of the folder. On every failure the temporary
/// file is removed and the target is left as it was.
Result<void> atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> atomic_write(const std::filesystem::path& path, std::string_view text);

/// Reads at most `max_bytes` + 1 bytes, so callers can tell "over the cap" by bytes actually
/// read. The file is opened without blocking and read only when it is a regular file: a FIFO,
/// device or folder fails with not_regular_file() instead of blocking or reading without end.
Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes);

/// Reads a whole regular file, as read_file_capped without a cap.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

/// The failure of the readers for a name that is not a regular file.
Error not_regular_file();
bool is_not_regular_file(const Error& e);

/// fsync of a file or folder by path.
Result<void> fsync_path(const std::filesystem::path& path);

/// The steps of atomic_write that tests can make fail.
enum class WriteStep : std::uint8_t {
    Create,  ///< Creating the temporary file.
    Write,   ///< Writing the bytes; a failure comes after half of them are written.
    Sync,    ///< fsync of the temporary file, taken where the call is made.
    Rename,  ///< The rename over the target.
};

/// Test seam: while set, called at each step of every atomic_write of the process; a non-zero
/// return fails that step as if its system call had failed with this errno. An empty hook
/// clears it.
void set_write_fault_for_testing(std::function<int(WriteStep)> hook);

}  // namespace mirvo
