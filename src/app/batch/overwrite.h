#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include <sys/types.h>

#include "app/batch/job.h"
#include "base/result.h"

namespace mirvo::batch {

/// What the worker learnt of a source file before it read its bytes.
struct SourceStamp {
    std::timespec mtime{};  ///< Last-write time, to the nanosecond.
    mode_t mode = 0;        ///< File type and permission bits.
};

/// The folder that keeps the backups of `item`: root/"anh-goc-sao-luu"/`rel`.
std::filesystem::path backup_folder(const ImageItem& item, const std::filesystem::path& rel);

/// The folder the replacement of `item` is written in before it is renamed over the source:
/// the source's own folder, or the root when the path has none.
std::filesystem::path replacement_folder(const ImageItem& item);

/// Reads the stamp of a file (following links, as reading the file does).
Result<SourceStamp> stamp_of(const std::filesystem::path& path);

/// The points of overwrite_with_backup that tests can reach.
enum class OverwriteStep : std::uint8_t {
    BackupWritten,       ///< The backup temporary is written and flushed.
    Verify,              ///< Before the backup temporary is read back.
    ReplacementWritten,  ///< The replacement temporary is written and flushed.
    ChangeCheck,         ///< Before the source's stamp is read again.
    CancelCheck,         ///< Before the cancel flag is tested.
    CommitBackup,        ///< Before the backup gets its final name.
    Replace,             ///< Before the replacement is renamed over the source.
};

/// Test seam: called at each step; a non-zero return fails that step as if its system call
/// had failed with this errno.
using OverwriteHook = std::function<int(OverwriteStep)>;

/// Replaces `item.path` with `new_bytes` after a verified backup of `source_bytes` in
/// root/"anh-goc-sao-luu"/`rel` under `stem`.`ext` (numbered when taken). Refuses when the
/// source changed since `stamp` was read ("img.err.changed"), when the copy reads back
/// different ("img.err.backup") and when cancelled. The backup and the replacement keep the
/// source's permission bits, and both are on disk, with their folders, before the source is
/// replaced. On every failure the source is untouched and no file of this call remains.
Result<std::filesystem::path> overwrite_with_backup(
    const ImageItem& item, const std::filesystem::path& rel, std::string_view stem,
    std::string_view ext, std::span<const std::uint8_t> source_bytes, const SourceStamp& stamp,
    std::span<const std::uint8_t> new_bytes, const std::atomic<bool>* cancel,
    const OverwriteHook& hook = {});

}  // namespace mirvo::batch
