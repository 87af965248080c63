/*
 * Tests the path from a source image to a named output file: stem and folder are built from
 * templates and paths, bytes go into a temporary file, and a commit moves that file to the first
 * free name. The pure naming functions are driven by tables of inputs and wanted results, while
 * the file tests work in a TempDir of their own and look at what is left on disk. A commit takes
 * the temporary file by move, so a test that needs its path afterwards copies it first. The
 * stale-file test depends on process ids, because a temporary name carries the id of the process
 * that made it.
 */
#include "app/batch/naming.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/msg_keys.h"
#include "support/fixtures.h"

namespace mirvo::batch {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::TempDir;

// Lists every kind of entry directly in the folder, temporaries included, so an empty result
// proves that nothing was left behind. Directory order is unspecified, hence the sort.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// rfind with start position 0 can match only at the beginning, which makes it a prefix test:
// "photo.mirvoimage-1" does not count. Subfolders are searched too.
bool has_temp(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().rfind(".mirvoimage-", 0) == 0)
            return true;
    }
    return false;
}

TEST(RenderFileStem, FillsPlaceholdersAndSlugs) {
    struct Case {
        const char* tmpl;
        Slug slug;
        const char* stem;
        std::uint64_t count;
        const char* want;
    };
    // The number is padded to at least three digits and grows with the count: item 3 of 12 gives
    // "003", item 3 of 1500 gives "0003". An unknown placeholder such as {x} stays as written, a
    // slug with nothing left becomes "anh", and the Windows device name "con" gets an underscore.
    const Case cases[] = {
        {"{so}_{ten}", Slug::No, "beach", 12, "003_beach"},
        {"{so}_{ten}", Slug::No, "beach", 1500, "0003_beach"},
        {"{ten}-{rong}x{cao}", Slug::No, "beach", 5, "beach-1080x810"},
        {"{ngay}-{so}", Slug::No, "beach", 2, "20240131-003"},
        {"{ten}", Slug::Yes, "Ảnh cưới Đà Lạt (1)", 1, "anh-cuoi-da-lat-1"},
        {"{ten}", Slug::Yes, "!!!", 1, "anh"},
        {"{ten}", Slug::No, "x{so}", 1, "x{so}"},      // braces in a source name stay literal
        {"   ", Slug::No, "beach", 1, "beach"},        // blank template means {ten}
        {"  {ten}  ", Slug::No, "beach", 1, "beach"},  // spaces around vanish
        {"{ten}", Slug::No, "a:b?c", 1, "a-b-c"},
        {"{ten}", Slug::No, "con", 1, "_con"},
        {"{x}{ten}", Slug::No, "a", 1, "{x}a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tmpl) + " / " + c.stem);
        // Date, number 3 and size 1080 by 810 are the same for every row; only template, slug
        // flag, stem and count vary.
        EXPECT_EQ(render_file_stem(c.tmpl, c.slug, c.stem, "20240131", 3, c.count, 1080, 810),
                  c.want);
    }
}

// The input is 200 characters of 3 bytes, 600 bytes in all. Since every character has the same
// width, a length divisible by 3 means that none was cut in half.
TEST(RenderFileStem, LongStemLeavesRoomForNumberAndExtension) {
    std::string cjk;
    for (int i = 0; i < 200; ++i)
        cjk += "写";  // 3 bytes each
    const std::string stem = render_file_stem("{ten}", Slug::No, cjk, "20240131", 1, 1, 1, 1);
    EXPECT_LE(stem.size(), kMaxStemBytes);
    EXPECT_EQ(stem.size() % 3, 0U);  // cut at a code-point boundary

    // The longest numbered variant is still a valid name here.
    TempDir dir;
    // Taking the plain name forces the commit to append "-2", so the name grows by two bytes on
    // top of ".webp" and must still be accepted by the file system.
    testkit::write_file(dir / (stem + ".webp"), Bytes{1});
    auto temp = write_temp_file(dir.path(), Bytes{2}, Flush::No);
    ASSERT_TRUE(temp.has_value());
    auto out = commit_temp_file(std::move(*temp), dir.path(), stem, "webp");
    ASSERT_TRUE(out.has_value()) << out.error().wire();
    EXPECT_EQ(out->filename().string(), stem + "-2.webp");
}

TEST(SourceStem, CutsAtTheLastDot) {
    struct Case {
        const char* path;
        const char* stem_text;  // for the name template
        const char* stem;       // bytes as on disk
        const char* ext;
    };
    // A leading dot belongs to the stem, and a trailing dot is dropped with an empty extension.
    // Bytes that are not valid UTF-8 become U+FFFD (EF BF BD) in the template text, but the name
    // parts keep them unchanged so that they still match the name on disk.
    const Case cases[] = {
        {"/p/beach.jpg", "beach", "beach", "jpg"},
        {"/p/.hidden", ".hidden", ".hidden", ""},
        {"/p/a.", "a", "a", ""},
        {"/p/a.b.c", "a.b", "a.b", "c"},
        {"/p/x{so}.jpg", "x{so}", "x{so}", "jpg"},
        {"/p/noext", "noext", "noext", ""},
        {"/p/\xff.jpg", "\xEF\xBF\xBD", "\xff", "jpg"},
        {"/p/caf\xe9.p\xe9ng", "caf\xEF\xBF\xBD", "caf\xe9", "p\xe9ng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(source_stem(c.path), c.stem_text);
        const NameParts parts = source_name_parts(c.path);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.ext, c.ext);
    }
}

TEST(SubfolderName, TrimsAndCleans) {
    // Blank input falls back to the default folder name, a slash turns into a dash so the result
    // stays one path component, and ".." may not survive because it would lead out of the root.
    const std::pair<const char*, const char*> cases[] = {
        {"", "anh-da-xu-ly"}, {"   ", "anh-da-xu-ly"}, {" Web ", "Web"},
        {"a/b", "a-b"},       {"..", "anh"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(subfolder_name(in), want);
    }
}

TEST(OutputFolder, PlacesBySubFolderAndRoots) {
    struct Case {
        DestMode mode;
        const char* sub;
        const char* folder;
        bool multi_root;
        const char* root;
        const char* source;
        const char* want;
    };
    // The source's folder relative to its root is kept below the destination: "/ph/2024/a.jpg"
    // under "/ph" gives "/out/2024". With several roots the root's own name is put in between,
    // giving "/out/ph/2024", so equal subfolders of different roots stay apart. The root "/" has
    // no name and uses "o-dia".
    const Case cases[] = {
        {DestMode::Sub, "", "", false, "/ph", "/ph/2024/Trip/a.jpg", "/ph/anh-da-xu-ly/2024/Trip"},
        {DestMode::Sub, " Web ", "", true, "/ph", "/ph/a.jpg", "/ph/Web"},
        {DestMode::Folder, "", "/out", false, "/ph", "/ph/2024/a.jpg", "/out/2024"},
        {DestMode::Folder, "", "/out", true, "/ph", "/ph/2024/a.jpg", "/out/ph/2024"},
        {DestMode::Folder, "", "/out", true, "/ph/", "/ph/2024/a.jpg", "/out/ph/2024"},
        {DestMode::Folder, "", "/out", true, "/", "/x/a.jpg", "/out/o-dia/x"},
        {DestMode::Folder, "", "/out", false, "/ph", "/ph/a.jpg", "/out"},
        // A root that is only a leading part of a name is no leading folder.
        {DestMode::Folder, "", "/out", false, "/ph", "/photos/a.jpg", "/out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.source);
        const Dest dest{c.mode, c.sub, c.folder};
        EXPECT_EQ(output_folder(dest, c.root, c.source, c.multi_root), fs::path(c.want));
    }
}

// The plain name, "-2" and "-3" are each occupied by a different kind of entry, so the commit has
// to arrive at "-4".
TEST(CommitTempFile, TakenNamesGiveNumberedVariantsAndNothingIsReplaced) {
    TempDir dir;
    const Bytes old{9, 9, 9};
    testkit::write_file(dir / "a.webp", old);            // a file
    fs::create_directory(dir / "a-2.webp");              // a folder
    fs::create_symlink(dir / "gone", dir / "a-3.webp");  // a dangling link

    auto temp = write_temp_file(dir.path(), Bytes{1, 2}, Flush::Yes);
    ASSERT_TRUE(temp.has_value());
    auto out = commit_temp_file(std::move(*temp), dir.path(), "a", "webp");
    ASSERT_TRUE(out.has_value()) << out.error().wire();
    EXPECT_EQ(*out, dir / "a-4.webp");
    EXPECT_EQ(testkit::read_file_bytes(*out), (Bytes{1, 2}));
    EXPECT_EQ(testkit::read_file_bytes(dir / "a.webp"), old);
    // exists() follows links and reports false for a dangling one, so the link itself is checked
    // with is_symlink. That "gone" is still missing shows nothing was written through the link.
    EXPECT_TRUE(fs::is_symlink(dir / "a-3.webp"));
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_FALSE(has_temp(dir.path()));
}

TEST(CommitTempFile, LinkFallbackNeverReplacesEither) {
    TempDir dir;
    testkit::write_file(dir / "a.png", Bytes{7});
    auto temp = write_temp_file(dir.path(), Bytes{1}, Flush::No);
    ASSERT_TRUE(temp.has_value());
    // Copied now because the commit below moves the TempFile away, and a moved-from one has an
    // empty path.
    const fs::path temp_path = temp->path();
    // The function returns the errno value itself. After EEXIST the temporary file is still in
    // place, which the commit below relies on when it uses the same file.
    EXPECT_EQ(rename_by_link(temp_path.c_str(), (dir / "a.png").c_str()), EEXIST);
    auto out = commit_temp_file(std::move(*temp), dir.path(), "a", "png", rename_by_link);
    ASSERT_TRUE(out.has_value()) << out.error().wire();
    EXPECT_EQ(*out, dir / "a-2.png");
    EXPECT_EQ(testkit::read_file_bytes(dir / "a.png"), Bytes{7});
    EXPECT_EQ(testkit::read_file_bytes(*out), Bytes{1});
    EXPECT_FALSE(fs::exists(temp_path));
}

// Sixteen threads commit to the same stem at once. A check for a free name followed by a separate
// rename could let two of them pick the same one and lose an image; the distinct paths and their
// contents would show it.
TEST(CommitTempFile, RacingWritersEachGetTheirOwnName) {
    TempDir dir;
    constexpr int kWriters = 16;
    std::vector<std::thread> writers;
    // Sized before the threads start, so each writer assigns to its own element and no lock is
    // needed. The joins make the results visible to the checks.
    std::vector<fs::path> outs(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            auto temp = write_temp_file(dir.path(), Bytes{static_cast<std::uint8_t>(i)}, Flush::No);
            // A failed writer leaves its path empty, and the main thread reports that after the
            // joins.
            if (!temp.has_value())
                return;
            auto out = commit_temp_file(std::move(*temp), dir.path(), "a", "jpg");
            if (out.has_value())
                outs[static_cast<std::size_t>(i)] = *out;
        });
    }
    for (auto& w : writers)
        w.join();
    // Two or more failures would collapse into one empty path here and shrink the set. A single
    // failure still counts as one distinct value, so the loop below also rejects empty paths.
    std::set<fs::path> distinct(outs.begin(), outs.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_FALSE(outs[static_cast<std::size_t>(i)].empty());
        EXPECT_EQ(testkit::read_file_bytes(outs[static_cast<std::size_t>(i)]),
                  Bytes{static_cast<std::uint8_t>(i)});
    }
    // Exactly one entry per writer means that no temporary file remains beside the outputs.
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kWriters));
}

TEST(CommitTempFile, FailuresRemoveTheTemporaryFile) {
    struct Case {
        RenameNoReplaceFn rename;
        const char* key;
    };
    const Case cases[] = {
        {[](const char*, const char*) { return EACCES; }, "img.err.denied"},
        {[](const char*, const char*) { return ENOSPC; }, "img.err.disk_full"},
        {[](const char*, const char*) { return EXDEV; }, "img.err.io"},
        {[](const char*, const char*) { return EEXIST; }, "img.err.name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TempDir dir;
        auto temp = write_temp_file(dir.path(), Bytes{1}, Flush::No);
        ASSERT_TRUE(temp.has_value());
        auto out = commit_temp_file(std::move(*temp), dir.path(), "a", "png", c.rename);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().key, c.key);
        // The folder held nothing but the temporary file, so an empty listing proves its removal.
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

// The id of a process that has ended: a child that exits at once, waited for.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
    // from the test process.
    if (pid == 0)
        ::_exit(0);
    // Until it is waited for, an ended child remains as a zombie that still holds its id and would
    // look like a running process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(RemoveStaleTempFiles, RemovesOnlyTheTemporariesOfEndedProcesses) {
    TempDir dir;
    const std::string dead = std::to_string(ended_pid());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    // The system may hand an ended id to a new process. Stopping here keeps such a reuse from
    // showing up as a wrong removal below.
    ASSERT_FALSE(process_runs(std::stol(dead)));
    ASSERT_TRUE(process_runs(::getpid()));
    struct Case {
        std::string name;
        bool removed;
    };
    // Only the exact form prefix, process id, dash, counter, ".tmp" may be removed, and only if
    // that process has ended. The second row uses the largest 64-bit counter, 2^64 - 1. The near
    // misses must stay even though most of them contain the dead id.
    const Case cases[] = {
        {".mirvoimage-" + dead + "-0.tmp", true},
        {".mirvoimage-" + dead + "-18446744073709551615.tmp", true},
        {".mirvoimage-" + self + "-7.tmp", false},    // this process
        {".mirvoimage-" + parent + "-7.tmp", false},  // another running process
        {".mirvoimage-0" + dead + "-1.tmp", false},   // not a name the program makes
        {".mirvoimage-" + dead + ".tmp", false},
        {".mirvoimage-" + dead + "-1-2.tmp", false},
        {".mirvoimage-" + dead + "-x.tmp", false},
        {".mirvoimage--1-1.tmp", false},
        {".mirvoimage-0-1.tmp", false},  // 0 would ask about a whole process group
        {".mirvoimage-" + dead + "-1.tmp.jpg", false},
        {"photo.mirvoimage-" + dead + "-1.tmp", false},
        {"settings.json." + dead + "-1.tmp", false},
    };
    for (const auto& c : cases)
        testkit::write_file(dir / c.name, Bytes{1});
    // A folder and a link with the name of a stale temporary are not files of ours.
    const std::string dead_folder = ".mirvoimage-" + dead + "-2.tmp";
    const std::string dead_link = ".mirvoimage-" + dead + "-3.tmp";
    fs::create_directory(dir / dead_folder);
    // The link points to a regular file written by the loop above, so a type check that follows
    // links would mistake it for a temporary file.
    fs::create_symlink(dir / ("photo.mirvoimage-" + dead + "-1.tmp"), dir / dead_link);

    // Two is the number of rows marked as removed; the folder and the link must not be counted.
    EXPECT_EQ(remove_stale_temp_files(dir.path()), 2U);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / dead_folder));
    EXPECT_TRUE(fs::is_symlink(dir / dead_link));
    // Only the folder itself is looked at; a missing folder is no error.
    EXPECT_EQ(remove_stale_temp_files(dir / "none"), 0U);
}

TEST(WriteTempFile, CreatesFoldersKeepsModeAndCleansUp) {
    TempDir dir;
    const fs::path deep = dir / "x" / "y";
    {
        auto temp = write_temp_file(deep, Bytes{1, 2, 3}, Flush::Yes, 0640U);
        ASSERT_TRUE(temp.has_value());
        const std::string name = temp->path().filename().string();
        EXPECT_EQ(name.rfind(".mirvoimage-" + std::to_string(::getpid()) + "-", 0), 0U);
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        struct stat st {};
        ASSERT_EQ(::stat(temp->path().c_str(), &st), 0);
        // The mask drops the file type bits that stat returns along with the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0640U);
        // Moving hands over the duty to delete the file. The source's path becomes empty, so only
        // `moved` removes the file at the end of the block.
        TempFile moved = std::move(*temp);
        EXPECT_TRUE(temp->path().empty());
        EXPECT_TRUE(fs::exists(moved.path()));
    }
    EXPECT_TRUE(names_in(deep).empty());  // dropped without commit: removed

    // Temporary names left by a crashed run of the same process id are passed over, untouched.
    {
        auto first = write_temp_file(deep, Bytes{4}, Flush::No);
        ASSERT_TRUE(first.has_value());
        const std::string name = first->path().filename().string();
        const std::string prefix = ".mirvoimage-" + std::to_string(::getpid()) + "-";
        // stoull stops at the first character that is no digit, so the ".tmp" behind the counter
        // does no harm.
        const std::uint64_t n = std::stoull(name.substr(prefix.size()));
        // Occupies the next three counter values. If the first file got 5, then 6, 7 and 8 are
        // taken and the next temporary must get 9. This holds only while nothing else in the
        // process makes temporaries in between.
        for (std::uint64_t k = n + 1; k <= n + 3; ++k)
            testkit::write_file(deep / (prefix + std::to_string(k) + ".tmp"), Bytes{9});
        auto next = write_temp_file(deep, Bytes{5}, Flush::No);
        ASSERT_TRUE(next.has_value()) << next.error().wire();
        EXPECT_EQ(next->path().filename().string(), prefix + std::to_string(n + 4) + ".tmp");
        EXPECT_EQ(testkit::read_file_bytes(next->path()), Bytes{5});
        for (std::uint64_t k = n + 1; k <= n + 3; ++k) {
            EXPECT_EQ(testkit::read_file_bytes(deep / (prefix + std::to_string(k) + ".tmp")),
                      Bytes{9});
        }
    }

    testkit::write_file(dir / "file", Bytes{1});
    // A regular file stands where a parent folder is needed, so the folder cannot be created and
    // the call has to return an error.
    auto blocked = write_temp_file(dir / "file" / "sub", Bytes{1}, Flush::No);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_FALSE(blocked.error().key.empty());
}

}  // namespace
}  // namespace mirvo::batch
