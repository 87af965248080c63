#include "app/batch/inputs.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures.h"

namespace mirvo::batch {
namespace {
namespace fs = std::filesystem;

class InputsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Opened again so that the scratch folder can be removed.
        std::error_code ec;
        fs::permissions(root_ / "in/locked", fs::perms::owner_all, ec);
    }

    fs::path touch(const std::string& rel, std::string_view content = "x") {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // The found paths relative to the test folder, in order.
    std::vector<std::string> rel_paths(const CollectedInputs& c) const {
        std::vector<std::string> out;
        for (const auto& f : c.files)
            out.push_back(f.path.lexically_relative(root_).string());
        return out;
    }

    testkit::TempDir scratch_;
    const fs::path root_ = scratch_.path();
};

TEST_F(InputsTest, WalksDepthFirstInByteOrderAndRecordsRootAndSize) {
    touch("in/b.jpg", "bbbb");
    touch("in/A.png", "aa");
    touch("in/a/x.webp");
    touch("in/a/deeper/y.gif");
    SeenKeys seen;
    auto c = collect_inputs({root_ / "in"}, "anh-da-xu-ly", std::nullopt, seen);
    EXPECT_EQ(rel_paths(c), (std::vector<std::string>{"in/A.png", "in/a/deeper/y.gif",
                                                      "in/a/x.webp", "in/b.jpg"}));
    EXPECT_EQ(c.skipped, 0u);
    for (const auto& f : c.files)
        EXPECT_EQ(f.root, root_ / "in") << f.path;
    EXPECT_EQ(c.files.front().size, 2u);
    EXPECT_EQ(c.files.back().size, 4u);

    // A file given directly has its own folder as root.
    SeenKeys seen2;
    auto direct = collect_inputs({root_ / "in/a/x.webp"}, "anh-da-xu-ly", std::nullopt, seen2);
    ASSERT_EQ(direct.files.size(), 1u);
    EXPECT_EQ(direct.files[0].root, root_ / "in/a");
}

TEST_F(InputsTest, TakesFilesByExtensionOnly) {
    struct Case {
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"a.jpg", true},       {"b.JPEG", true},        {"c.jfif", true},          {"d.Png", true},
        {"e.webp", true},      {"f.gif", true},         {"g.bmp", true},           {"h.tif", true},
        {"scan.TIFF", true},   {"IMG_0001.HEIC", true}, {"j.heif", true},          {"k.hif", true},
        {".hidden.jpg", true}, {".jpg", false},         {"photo.jpeg.txt", false}, {"noext", false},
        {"trailing.", false},  {"x.jpg2", false},       {"y.svg", false},
    };
    std::size_t want_taken = 0;
    for (const Case& c : cases) {
        touch(std::string("in/") + c.name);
        want_taken += c.taken ? 1 : 0;
    }
    SeenKeys seen;
    auto got = collect_inputs({root_ / "in"}, "anh-da-xu-ly", std::nullopt, seen);
    EXPECT_EQ(got.files.size(), want_taken);
    EXPECT_EQ(got.skipped, std::size(cases) - want_taken);
    for (const Case& c : cases) {
        bool found = false;
        for (const auto& f : got.files)
            found = found || f.path.filename() == c.name;
        EXPECT_EQ(found, c.taken) << c.name;
    }
    // A file given directly is judged the same way.
    SeenKeys seen2;
    auto direct = collect_inputs({root_ / "in/photo.jpeg.txt", root_ / "in/scan.TIFF"},
                                 "anh-da-xu-ly", std::nullopt, seen2);
    EXPECT_EQ(direct.files.size(), 1u);
    EXPECT_EQ(direct.skipped, 1u);
}

TEST_F(InputsTest, LeavesOutTheProgramsOwnFoldersAndTheExcludedOne) {
    touch("in/keep.jpg");
    touch("in/Anh-Da-Xu-Ly/old.jpg");
    touch("in/sub/ANH-GOC-SAO-LUU/backup.jpg");
    touch("in/Web/mine.jpg");
    touch("in/out/result.jpg");
    touch("in/outer/other.jpg");
    SeenKeys seen;
    // The caller's own subfolder name is skipped in any letter case; the excluded folder is
    // matched by its path, also when it was written with a trailing separator.
    auto excluded = absolute_lexical(root_ / "in/out/");
    ASSERT_TRUE(excluded.has_value());
    auto c = collect_inputs({root_ / "in"}, "web", *excluded, seen);
    EXPECT_EQ(rel_paths(c), (std::vector<std::string>{"in/keep.jpg", "in/outer/other.jpg"}));

    // The excluded folder is left out also when it is the start folder itself, however the
    // start folder is written; a folder above it is still walked.
    for (const fs::path& start : {root_ / "in/out", root_ / "in/out/", root_ / "in/sub/../out"}) {
        SeenKeys fresh;
        EXPECT_TRUE(collect_inputs({start}, "web", *excluded, fresh).files.empty()) << start;
    }

    // A start folder with one of those names is walked all the same.
    SeenKeys seen2;
    auto start = collect_inputs({root_ / "in/Anh-Da-Xu-Ly"}, "anh-da-xu-ly", std::nullopt, seen2);
    EXPECT_EQ(rel_paths(start), (std::vector<std::string>{"in/Anh-Da-Xu-Ly/old.jpg"}));
}

TEST_F(InputsTest, DeduplicatesByExactPathAcrossInputsAndCalls) {
    touch("in/A.jpg");
    touch("in/a.jpg");
    touch("in/b.png");
    SeenKeys seen;
    // Names that differ only in case are different files here, so both stay.
    auto c = collect_inputs(
        {root_ / "in/a.jpg", root_ / "in", root_ / "in/./b.png", root_ / "in/sub/../A.jpg"},
        "anh-da-xu-ly", std::nullopt, seen);
    EXPECT_EQ(rel_paths(c), (std::vector<std::string>{"in/a.jpg", "in/A.jpg", "in/b.png"}));
    EXPECT_EQ(c.skipped, 0u);

    auto again = collect_inputs({root_ / "in"}, "anh-da-xu-ly", std::nullopt, seen);
    EXPECT_TRUE(again.files.empty());
    EXPECT_EQ(again.skipped, 0u);
}

TEST_F(InputsTest, SkipsLinksInsideFoldersAndEverythingThatIsNotARegularFile) {
    const fs::path real = touch("real/r.jpg");
    touch("in/plain.jpg");
    fs::create_directory_symlink(root_ / "real", root_ / "in/linkdir");
    fs::create_symlink(real, root_ / "in/link.jpg");
    ASSERT_EQ(::mkfifo((root_ / "in/pipe.jpg").c_str(), 0600), 0);
    SeenKeys seen;
    auto c = collect_inputs({root_ / "in"}, "anh-da-xu-ly", std::nullopt, seen);
    EXPECT_EQ(rel_paths(c), (std::vector<std::string>{"in/plain.jpg"}));

    // A start folder that is a link is followed; a FIFO given directly is not offered.
    SeenKeys seen2;
    auto direct = collect_inputs({root_ / "in/linkdir", root_ / "in/pipe.jpg"}, "anh-da-xu-ly",
                                 std::nullopt, seen2);
    ASSERT_EQ(direct.files.size(), 1u);
    EXPECT_EQ(direct.files[0].path, root_ / "in/linkdir/r.jpg");
}

TEST_F(InputsTest, MissingEmptyAndUnreadableInputsLeaveNothing) {
    touch("in/ok.jpg");
    touch("in/locked/hidden.jpg");
    fs::permissions(root_ / "in/locked", fs::perms::none);
    SeenKeys seen;
    auto c = collect_inputs({"", root_ / "missing", root_ / "missing.jpg", root_ / "in"},
                            "anh-da-xu-ly", std::nullopt, seen);
    // Root can read any folder; without it the locked folder yields nothing.
    if (::geteuid() != 0) {
        EXPECT_EQ(rel_paths(c), (std::vector<std::string>{"in/ok.jpg"}));
    } else {
        EXPECT_EQ(c.files.front().path, root_ / "in/locked/hidden.jpg");
    }
    EXPECT_EQ(c.skipped, 0u);
}

TEST_F(InputsTest, StopsTakingAtTheLimitAndCountsTheRest) {
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.txt", "5.jpg"}) {
        touch(std::string("in/") + name);
    }
    SeenKeys seen;
    auto c =
        collect_inputs({root_ / "in", root_ / "in/1.jpg"}, "anh-da-xu-ly", std::nullopt, seen, 2);
    EXPECT_EQ(rel_paths(c), (std::vector<std::string>{"in/1.jpg", "in/2.jpg"}));
    // 3.jpg, 4.txt, 5.jpg and the repeated 1.jpg, all offered after the limit.
    EXPECT_EQ(c.skipped, 4u);
}

TEST(AbsoluteLexicalTest, ResolvesDotsAsTextAndDropsTrailingSeparators) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"/a/b/../c/./d/", "/a/c/d"},
        {"/x//y", "/x/y"},
        {"/", "/"},
        {"/a/..", "/"},
    };
    for (const Case& c : cases) {
        auto got = absolute_lexical(c.in);
        ASSERT_TRUE(got.has_value()) << c.in;
        EXPECT_EQ(got->native(), c.want) << c.in;
    }
    auto rel = absolute_lexical("some/dir/");
    ASSERT_TRUE(rel.has_value());
    EXPECT_EQ(*rel, fs::current_path() / "some/dir");
    auto empty = absolute_lexical("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().wire(), "img.err.io|cannot make an empty path absolute");
}

}  // namespace
}  // namespace mirvo::batch
