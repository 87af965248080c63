#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/batch/job.h"
#include "base/output_folders.h"
#include "base/result.h"

namespace mirvo::batch {

/// The folder name for a root that has no name of its own ("/").
inline constexpr std::string_view kNoNameRoot = "o-dia";
/// Longest stem in bytes, so that stem + "-99999." + extension stays within NAME_MAX (255).
inline constexpr std::size_t kMaxStemBytes = 240;
/// Most name variants commit_temp_file tries.
inline constexpr std::uint32_t kMaxNameVariants = 99999;

/// The source's parent folder below `root`, compared component by component; empty when the
/// source has no parent or `root` is not a leading part of it.
std::filesystem::path relative_folder(const std::filesystem::path& root,
                                      const std::filesystem::path& source);

/// The folder an output of `source` goes to in mode Sub or Folder.
std::filesystem::path output_folder(const Dest& dest, const std::filesystem::path& root,
                                    const std::filesystem::path& source, bool multi_root);

/// The output subfolder's name: the text trimmed and made a safe file name, or
/// "anh-da-xu-ly" when nothing is left.
std::string subfolder_name(std::string_view text);

/// A file name split at its last ".", bytes as they are on disk.
struct NameParts {
    std::string stem;  ///< Before the last "." (the whole name when the only "." leads).
    std::string ext;   ///< After the last "." ("" when there is none).
};

/// The source's own file name split at its last ".", every byte kept, for a copy that must
/// carry the source's name (the overwrite mode's backup).
NameParts source_name_parts(const std::filesystem::path& source);

/// The stem of source_name_parts as UTF-8 text with U+FFFD for invalid bytes, for the output
/// name template.
std::string source_stem(const std::filesystem::path& source);

/// Lower-case ASCII slug: diacritics dropped, "đ" as "d", runs of anything else as one "-".
std::string slugify(std::string_view text);

/// Whether the output name is turned into a slug.
enum class Slug : bool { No = false, Yes = true };

/// The output file stem from the name template: {so} {ngay} {rong} {cao} {ten} filled in that
/// order ({ten} last, so braces in source names stay literal), slugged when asked, made a
/// safe file name and cut to kMaxStemBytes.
std::string render_file_stem(std::string_view name_template, Slug slug, std::string_view stem,
                             std::string_view date, std::uint64_t position, std::uint64_t count,
                             std::uint32_t width, std::uint32_t height);

/// A temporary file that is removed when dropped, unless it was committed.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFile();
    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&& o) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// Hands the file over: it is no longer removed.
    void mark_committed() { path_.clear(); }

private:
    std::filesystem::path path_;  // Empty once committed or moved from.
};

/// Whether a temporary file is flushed to the disk before it is handed back.
enum class Flush : bool { No = false, Yes = true };

/// Creates `folder` with its parents and writes `bytes` to a new ".mirvoimage-<pid>-<n>.tmp"
/// in it (never an existing file). With Flush::Yes the file is fsynced. The permission bits
/// are `mode` exactly when given (where the file system keeps them), else 0666 less the umask.
Result<TempFile> write_temp_file(const std::filesystem::path& folder,
                                 std::span<const std::uint8_t> bytes, Flush flush,
                                 std::optional<unsigned> mode = std::nullopt);

/// Whether a process with this id runs now (one that exists but is not ours counts too).
bool process_runs(long pid);

/// Removes the files ".mirvoimage-<pid>-<n>.tmp" directly in `folder` whose process no longer
/// runs (process_runs): what a run that was killed half-way leaves behind. The temporary files
/// of a running process, this one included, other names, links and folders are kept; a folder
/// that cannot be read is left alone. Returns how many files were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

/// A rename that never replaces an existing target: 0, or the errno (EEXIST when taken).
using RenameNoReplaceFn = int (*)(const char* from, const char* to);

/// renameat2(RENAME_NOREPLACE); where the file system refuses that flag, rename_by_link.
int rename_noreplace(const char* from, const char* to);

/// The fallback of rename_noreplace: a hard link claims the new name (EEXIST when it is
/// taken), then the old name is removed.
int rename_by_link(const char* from, const char* to);

/// Gives the temporary file its final name in `folder`: "stem.ext", else "stem-2.ext",
/// "stem-3.ext" ... up to kMaxNameVariants, never replacing anything (an empty extension
/// gives "stem", "stem-2" ...). Returns the final path;
/// on failure the temporary file is removed ("img.err.name" when every name is taken).
Result<std::filesystem::path> commit_temp_file(TempFile&& temp, const std::filesystem::path& folder,
                                               std::string_view stem, std::string_view ext,
                                               RenameNoReplaceFn rename = rename_noreplace);

}  // namespace mirvo::batch
