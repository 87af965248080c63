#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "base/result.h"

namespace mirvo {

/// The message key of a file-system error: not found, denied, disk full, or "img.err.io|text".
/// Every file error of the program goes through this one mapping.
Error map_io_error(std::error_code ec);
/// The same for an errno value.
Error map_io_error(int err);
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

/// A file's bytes and the status of the file they were read from.
struct FileContents {
    std::vector<std::uint8_t> bytes;
    struct stat status {};
};

/// Reads at most `max_bytes` + 1 bytes and takes the status through the same open file, so the
/// two describe one file even when its name is given to another meanwhile. Opened and checked
/// as read_file_capped; without a cap it reads the whole file.
Result<FileContents> read_file_and_status(const std::filesystem::path& path,
                                          std::uint64_t max_bytes = UINT64_MAX);

/// Reads at most `max_bytes` + 1 bytes, so callers can tell "over the cap" by bytes actually
/// read. The file is opened without blocking and read only when it is a regular file: a FIFO,
/// device or folder fails with not_regular_file() instead of blocking or reading without end.
Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes);

/// The first `count` bytes of a file (fewer when it is shorter), for a look at its header.
/// Opened without blocking, but the kind of file is not checked: a folder fails with the
/// system's own error, so a caller that must tell kinds apart takes the status first.
Result<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path,
                                                 std::size_t count);

/// Reads a whole regular file, as read_file_capped without a cap.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

/// The failure of the readers for a name that is not a regular file.
Error not_regular_file();
bool is_not_regular_file(const Error& e);

/// fsync of a file or folder by path.
Result<void> fsync_path(const std::filesystem::path& path);

/// Appends `text` to `path` in one write where the system allows it (O_APPEND, so lines of
/// several writers never overwrite one another), creating the file with mode 0644 less the
/// umask. Opened without blocking; the rest of a short write follows.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view text);

/// How write_new_file leaves the new file.
struct NewFileOptions {
    unsigned create_mode = 0666;         ///< Permission bits at creation, less the umask.
    std::optional<unsigned> exact_mode;  ///< Set afterwards where the file system keeps them.
    bool flush = false;                  ///< fsync before the file is closed.
};

/// Writes `bytes` to a file that did not exist before: `name(n)`, with n from a per-process
/// counter, where a name already taken (left by a crashed run whose process id came back) is
/// passed over. Returns the file's path; on failure nothing is left behind. The caller owns the
/// file: it renames or removes it.
Result<std::filesystem::path> write_new_file(
    const std::function<std::filesystem::path(std::uint64_t)>& name,
    std::span<const std::uint8_t> bytes, const NewFileOptions& options);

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
