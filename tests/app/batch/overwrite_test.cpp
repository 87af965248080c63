/*
 * Tests replacing a source image in place after its old bytes have been copied to a backup folder.
 * Each test builds a Scene, which holds one source file with known bytes, mode and time, and calls
 * overwrite_with_backup through it. A hook called at the steps of the operation lets a test inject
 * an errno or disturb the files at that moment. Afterwards the tests compare file contents and the
 * list of files left, so both a lost original and a forgotten temporary are noticed.
 */
#include "app/batch/overwrite.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/batch/naming.h"
#include "base/msg_keys.h"
#include "support/fixtures.h"

namespace mirvo::batch {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::TempDir;

// The zero byte inside would expose code that treats the content as a C string, and the differing
// lengths of the two values would expose leftover bytes.
const Bytes kOld = {'o', 'l', 'd', 0, 1, 2, 3};
const Bytes kNew = {'n', 'e', 'w', '!', 9};

// Every regular file below `dir`, by path relative to it.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    // The recursive iterator throws on a missing folder, so that case returns an empty list first.
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            out.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the first match, or an empty path if there is none; the caller expects a single
// temporary below the folder.
fs::path only_temp_in(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().rfind(".mirvoimage-", 0) == 0)
            return e.path();
    }
    return {};
}

void set_mtime(const fs::path& p, std::timespec t) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time with its nanoseconds.
    const std::timespec times[2] = {{0, UTIME_OMIT}, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A root folder with one source in a subfolder, its bytes and stamp as the worker read them.
struct Scene {
    TempDir dir;
    ImageItem item;
    SourceStamp stamp;
    std::atomic<bool> cancel{false};

    explicit Scene(mode_t mode = 0640) {
        item.root = dir.path();
        item.path = dir / "trip" / "a.jpg";
        fs::create_directories(item.path.parent_path());
        testkit::write_file(item.path, kOld);
        ::chmod(item.path.c_str(), mode);
        // The time is set after writing, since a write would replace it, and before the stamp is
        // taken, since the stamp has to describe the file as the call will find it.
        set_mtime(item.path, {1'600'000'000, 123'456'789});
        stamp = stamp_of(item.path).value();
    }
    Result<fs::path> run(const OverwriteHook& hook = {}) {
        // Passes the bytes and stamp from construction, not fresh ones, so a change made to the
        // file in the meantime can be detected.
        return overwrite_with_backup(item, "trip", "a", "jpg", kOld, stamp, kNew, &cancel, hook);
    }
    // The backup repeats the source's subfolder below the backup folder of the root.
    fs::path backup_dir() const { return dir / std::string(kBackupFolder) / "trip"; }
};

TEST(OverwriteWithBackup, ReplacesAfterAVerifiedBackupKeepingModeAndTime) {
    Scene s;
    auto out = s.run();
    ASSERT_TRUE(out.has_value()) << out.error().wire();
    EXPECT_EQ(*out, s.item.path);
    EXPECT_EQ(testkit::read_file_bytes(s.item.path), kNew);

    const fs::path backup = s.backup_dir() / "a.jpg";
    EXPECT_EQ(testkit::read_file_bytes(backup), kOld);
    struct stat b {
    }, src{};
    ASSERT_EQ(::stat(backup.c_str(), &b), 0);
    ASSERT_EQ(::stat(s.item.path.c_str(), &src), 0);
    // The backup carries the original's time down to the nanosecond, so it can stand in for the
    // old file.
    EXPECT_EQ(b.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(b.st_mtim.tv_nsec, 123'456'789);
    EXPECT_NE(src.st_mtim.tv_sec, 1'600'000'000);  // the replaced source is new
    EXPECT_EQ(b.st_mode & 07777, 0640U);
    EXPECT_EQ(src.st_mode & 07777, 0640U);
    EXPECT_EQ(files_below(s.dir.path()),
              (std::vector<std::string>{"anh-goc-sao-luu/trip/a.jpg", "trip/a.jpg"}));
}

TEST(OverwriteWithBackup, SecondRunKeepsBothOlderVersions) {
    Scene s;
    ASSERT_TRUE(s.run().has_value());
    // The first run replaced the file, so the old stamp no longer fits. The second call needs a
    // new stamp and kNew as the bytes to back up.
    s.stamp = stamp_of(s.item.path).value();
    auto again =
        overwrite_with_backup(s.item, "trip", "a", "jpg", kNew, s.stamp, Bytes{7}, &s.cancel);
    ASSERT_TRUE(again.has_value()) << again.error().wire();
    EXPECT_EQ(testkit::read_file_bytes(s.backup_dir() / "a.jpg"), kOld);
    EXPECT_EQ(testkit::read_file_bytes(s.backup_dir() / "a-2.jpg"), kNew);
    EXPECT_EQ(testkit::read_file_bytes(s.item.path), Bytes{7});
}

// Walks through the steps one row at a time. A nonzero return from the hook acts as the errno of
// that step, while 0 lets the call go on and meet whatever `act` has done.
TEST(OverwriteWithBackup, EveryFailureLeavesTheSourceAndNoFiles) {
    struct Case {
        const char* name;
        OverwriteStep step;
        int err;  // injected errno, or 0 when `act` makes the failure happen for real
        void (*act)(Scene&);
        const char* key;
    };
    const Case cases[] = {
        {"backup write", OverwriteStep::BackupWritten, ENOSPC, nullptr, "img.err.disk_full"},
        {"read-back fails", OverwriteStep::Verify, EIO, nullptr, "img.err.io"},
        {"copy differs", OverwriteStep::Verify, 0,
         [](Scene& s) {
             const fs::path temp = only_temp_in(s.dir / std::string(kBackupFolder));
             // Only the last byte differs, 4 in place of 3, and the length is the same, so
             // comparing sizes would not find the damage.
             testkit::write_file(temp, Bytes{'o', 'l', 'd', 0, 1, 2, 4});
         },
         "img.err.backup"},
        {"replacement write", OverwriteStep::ReplacementWritten, EACCES, nullptr, "img.err.denied"},
        {"source stat", OverwriteStep::ChangeCheck, ENOENT, nullptr, "img.err.not_found"},
        {"source changed", OverwriteStep::ChangeCheck, 0,
         [](Scene& s) {
             set_mtime(s.item.path, {1'600'000'001, 0});
         },
         "img.err.changed"},
        {"source changed within the same second", OverwriteStep::ChangeCheck, 0,
         [](Scene& s) {
             // One nanosecond later than the stamp, with equal seconds: a comparison of whole
             // seconds would miss this change.
             set_mtime(s.item.path, {1'600'000'000, 123'456'790});
         },
         "img.err.changed"},
        {"cancelled", OverwriteStep::CancelCheck, 0, [](Scene& s) { s.cancel = true; },
         "img.err.cancelled"},
        {"backup commit", OverwriteStep::CommitBackup, EIO, nullptr, "img.err.io"},
        {"replace rename", OverwriteStep::Replace, EBUSY, nullptr, "img.err.io"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        auto out = s.run([&](OverwriteStep step) {
            if (step != c.step)
                return 0;
            // The disturbance runs inside the hook, after the earlier steps have finished and
            // before the chosen one continues.
            if (c.act != nullptr)
                c.act(s);
            return c.err;
        });
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().key, c.key);
        EXPECT_EQ(testkit::read_file_bytes(s.item.path), kOld);
        // Nothing of the call is left: only the source (folders made for the backup may stay).
        EXPECT_EQ(files_below(s.dir.path()), std::vector<std::string>{"trip/a.jpg"});
    }
}

TEST(OverwriteWithBackup, LinkedSourceLosesNothing) {
    // The listed path is a symbolic link: the link itself gives way to the new file, while the
    // file it pointed to and the backup both keep the old bytes.
    Scene s;
    const fs::path target = s.dir / "elsewhere.jpg";
    // Renaming keeps the content and modification time, so the stamp taken by the Scene still fits
    // when the file is reached through the link.
    fs::rename(s.item.path, target);
    fs::create_symlink(target, s.item.path);
    auto out = s.run();
    ASSERT_TRUE(out.has_value()) << out.error().wire();
    EXPECT_FALSE(fs::is_symlink(s.item.path));
    EXPECT_EQ(testkit::read_file_bytes(s.item.path), kNew);
    EXPECT_EQ(testkit::read_file_bytes(target), kOld);
    EXPECT_EQ(testkit::read_file_bytes(s.backup_dir() / "a.jpg"), kOld);
}

TEST(OverwriteWithBackup, RefusesWhenTheBackupFolderOrTheSourceCannotBeUsed) {
    {
        SCOPED_TRACE("a file named like the backup folder");
        Scene s;
        // A regular file occupies the backup folder's name, so no folder can be made there.
        // Without a backup the source must not be replaced, and the blocking file has to stay as
        // well.
        testkit::write_file(s.dir / std::string(kBackupFolder), Bytes{1});
        auto out = s.run();
        ASSERT_FALSE(out.has_value());
        EXPECT_FALSE(out.error().key.empty());
        EXPECT_EQ(testkit::read_file_bytes(s.item.path), kOld);
        EXPECT_EQ(files_below(s.dir.path()),
                  (std::vector<std::string>{"anh-goc-sao-luu", "trip/a.jpg"}));
    }
    {
        SCOPED_TRACE("a read-only source");
        // Mode 0444 has no write permission for anyone. Replacing by rename needs write access
        // only to the folder, so the file's own mode would not stop it; the call has to refuse by
        // itself.
        Scene s(0444);
        auto out = s.run();
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().key, kImgErrDenied);
        EXPECT_EQ(testkit::read_file_bytes(s.item.path), kOld);
        EXPECT_EQ(files_below(s.dir.path()), std::vector<std::string>{"trip/a.jpg"});
    }
}

}  // namespace
}  // namespace mirvo::batch
