#include "app/batch/overwrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/batch/naming.h"
#include "base/file_io.h"
#include "base/msg_keys.h"

namespace mirvo::batch {

namespace fs = std::filesystem;

namespace {

bool same_time(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The folder entries of the backup (and of folders made for it) must reach the disk before the
// source is replaced, or a crash could leave the new bytes without the old ones anywhere.
void sync_folders_up_to(const fs::path& folder, const fs::path& top) {
    fs::path dir = folder;
    for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
        (void)fsync_path(dir);
        if (dir == top || dir == dir.parent_path())
            break;
        dir = dir.parent_path();
    }
}

}  // namespace

fs::path backup_folder(const ImageItem& item, const fs::path& rel) {
    fs::path dir = item.root / kBackupFolder;
    if (!rel.empty())
        dir /= rel;
    return dir;
}

fs::path replacement_folder(const ImageItem& item) {
    fs::path parent = item.path.parent_path();
    return parent.empty() ? item.root : parent;
}

Result<SourceStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(map_io_error(errno));
    return SourceStamp{st.st_mtim, st.st_mode};
}

Result<fs::path> overwrite_with_backup(const ImageItem& item, const fs::path& rel,
                                       std::string_view stem, std::string_view ext,
                                       std::span<const std::uint8_t> source_bytes,
                                       const SourceStamp& stamp,
                                       std::span<const std::uint8_t> new_bytes,
                                       const std::atomic<bool>* cancel, const OverwriteHook& hook) {
    auto injected = [&](OverwriteStep step) { return hook ? hook(step) : 0; };
    // A read-only source stays as it is, as it would where a replacing rename honours the
    // read-only flag.
    if ((stamp.mode & 0222) == 0)
        return fail(kImgErrDenied);
    const unsigned mode = static_cast<unsigned>(stamp.mode & 07777);

    // 1-2. Backup temporary, flushed.
    const fs::path backup_dir = backup_folder(item, rel);
    MI_ASSIGN_OR_RETURN(TempFile backup,
                        write_temp_file(backup_dir, source_bytes, Flush::Yes, mode));
    if (int err = injected(OverwriteStep::BackupWritten))
        return fail(map_io_error(err));

    // 3. The backup carries the source's last-write time; a failure here is harmless.
    const std::timespec times[2] = {{0, UTIME_OMIT}, stamp.mtime};
    (void)::utimensat(AT_FDCWD, backup.path().c_str(), times, AT_SYMLINK_NOFOLLOW);

    // 4. Read the copy back and compare.
    if (int err = injected(OverwriteStep::Verify))
        return fail(map_io_error(err));
    MI_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> copy, read_file(backup.path()));
    if (!std::equal(copy.begin(), copy.end(), source_bytes.begin(), source_bytes.end())) {
        return fail(kImgErrBackup);
    }

    // 5. Replacement temporary beside the source, so the final rename stays in one folder.
    const fs::path parent = replacement_folder(item);
    MI_ASSIGN_OR_RETURN(TempFile replacement, write_temp_file(parent, new_bytes, Flush::Yes, mode));
    if (int err = injected(OverwriteStep::ReplacementWritten))
        return fail(map_io_error(err));

    // 6. Someone else saved the source meanwhile: leave it alone.
    if (int err = injected(OverwriteStep::ChangeCheck))
        return fail(map_io_error(err));
    MI_ASSIGN_OR_RETURN(const SourceStamp now, stamp_of(item.path));
    if (!same_time(now.mtime, stamp.mtime))
        return fail(kImgErrChanged);

    // 7. Last cancel point before anything gets a final name.
    if (int err = injected(OverwriteStep::CancelCheck))
        return fail(map_io_error(err));
    if (cancel != nullptr && cancel->load())
        return fail(kImgErrCancelled);

    // 8. The backup gets its final name first, and is made durable.
    if (int err = injected(OverwriteStep::CommitBackup))
        return fail(map_io_error(err));
    MI_ASSIGN_OR_RETURN(const fs::path backup_path,
                        commit_temp_file(std::move(backup), backup_dir, stem, ext));
    sync_folders_up_to(backup_dir, item.root);

    // 9-10. Replace the source; on failure the committed backup goes again.
    int err = injected(OverwriteStep::Replace);
    if (err == 0 && ::rename(replacement.path().c_str(), item.path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(backup_path.c_str());
        return fail(map_io_error(err));
    }
    replacement.mark_committed();
    (void)fsync_path(parent);
    return item.path;
}

}  // namespace mirvo::batch
