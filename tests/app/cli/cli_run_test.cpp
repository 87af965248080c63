// The command-line mode over the real presets, preset files and pipeline, on small pictures.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/cli/cli.h"
#include "app/decode/decode.h"
#include "app/opts/preset_file.h"
#include "app/opts/presets.h"
#include "base/i18n.h"
#include "support/fixtures.h"

namespace mirvo::cli {
namespace {
namespace fs = std::filesystem;
using testkit::Bytes;

class CliRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "data");
        ::setenv("APP_DATA_DIR", (root_ / "data").c_str(), 1);
        std::ofstream(root_ / "data/settings.json") << R"({"lang":"en"})";

        // Stored sideways: red left half, blue right half, EXIF orientation 6 (a quarter turn
        // clockwise), so the upright picture is red on top and blue below.
        testkit::TestImage sideways = testkit::solid(64, 48, 255, 0, 0);
        for (std::uint32_t y = 0; y < 48; ++y) {
            for (std::uint32_t x = 32; x < 64; ++x) {
                std::uint8_t* p = sideways.at(x, y);
                p[0] = 0;
                p[2] = 255;
            }
        }
        testkit::JpegOptions jpeg;
        jpeg.exif = testkit::make_exif(testkit::ByteOrder::Little, 6);
        put("in/rotated.jpg", testkit::write_jpeg(sideways, jpeg));
        put("in/alpha.png",
            testkit::write_png(testkit::photo_like(40, 30, 3, testkit::Alpha::Varying)));
        put("in/sub/pic.webp", testkit::write_webp(testkit::photo_like(30, 40, 5)));
        put("in/broken.jpg", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
        put("in/notes.txt", Bytes{'x'});
    }
    void TearDown() override {
        ::unsetenv("APP_DATA_DIR");
        set_lang("vi");
    }

    void put(const std::string& rel, const Bytes& bytes) {
        fs::create_directories((root_ / rel).parent_path());
        testkit::write_file(root_ / rel, bytes);
    }

    int run(const std::vector<std::string>& args) {
        lines_.clear();
        return run_cli_mode(
            args, [this](std::string_view line) { lines_.emplace_back(line); }, default_seams());
    }

    // The per-image JSON lines by source file name, and the summary.
    std::map<std::string, Json> results() const {
        std::map<std::string, Json> by_name;
        for (const auto& line : lines_) {
            Json j = Json::parse(line);
            if (j.contains("summary")) {
                by_name["(summary)"] = j["summary"];
            } else {
                by_name[fs::path(j["in"].get<std::string>()).filename().string()] = j;
            }
        }
        return by_name;
    }

    testkit::TempDir scratch_;
    const fs::path root_ = scratch_.path();
    std::vector<std::string> lines_;
};

TEST_F(CliRunTest, ProcessesAFolderWithABuiltInPresetAndReportsTheFailure) {
    const std::vector<std::string> args = {"--preset",
                                           " WOO ",
                                           "--json",
                                           "--in",
                                           (root_ / "in").string(),
                                           "--out",
                                           (root_ / "in/done/").string()};
    ASSERT_EQ(run(args), kExitFailedImages);
    auto got = results();
    ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(lines_);
    EXPECT_EQ(got["(summary)"]["total"], 4);
    EXPECT_EQ(got["(summary)"]["done"], 3);
    EXPECT_EQ(got["(summary)"]["failed"], 1);
    EXPECT_EQ(got["broken.jpg"]["error"], "Not an image, or an unsupported format");
    EXPECT_EQ(got["broken.jpg"]["ok"], false);

    std::map<std::string, Bytes> first_outputs;
    for (const char* name : {"rotated.jpg", "alpha.png", "pic.webp"}) {
        SCOPED_TRACE(name);
        const Json& r = got[name];
        ASSERT_EQ(r["ok"], true);
        EXPECT_TRUE(r["error"].is_null());
        EXPECT_EQ(r["width"], 1000);
        EXPECT_EQ(r["height"], 1000);
        const fs::path out = r["out"].get<std::string>();
        EXPECT_EQ(out.extension(), ".webp");
        EXPECT_EQ(out.string().rfind((root_ / "in/done/").string(), 0), 0u) << out;
        first_outputs[out.string()] = testkit::read_file_bytes(out);
        EXPECT_EQ(first_outputs[out.string()].size(), r["outBytes"].get<std::uint64_t>());
    }

    // Turned upright and centred on the white box, without enlarging: 48 wide, 64 high.
    auto decoded =
        decode::decode_image(first_outputs[got["rotated.jpg"]["out"].get<std::string>()]);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().wire();
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = decoded->pixels.data() + (std::size_t{y} * decoded->width + x) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto top = pixel(500, 480);
    const auto bottom = pixel(500, 520);
    const auto pad = pixel(100, 100);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
    EXPECT_GT(pad[0] + pad[1] + pad[2], 3 * 245);

    // The output folder sits inside the input: a second run takes the same four sources and
    // writes beside the first outputs without replacing them.
    ASSERT_EQ(run(args), kExitFailedImages);
    auto again = results();
    EXPECT_EQ(again["(summary)"]["total"], 4);
    for (const auto& [path, bytes] : first_outputs) {
        EXPECT_EQ(testkit::read_file_bytes(path), bytes) << path;
        for (const auto& [name, r] : again) {
            if (r.contains("out")) {
                EXPECT_NE(r["out"], path);
            }
        }
    }
}

// Each image is one line in text mode, whatever its name holds.
TEST_F(CliRunTest, AFileNameWithLineBreaksPrintsOneLine) {
    const std::string forged = "OK   /in/x.jpg -> /out/x.webp (10x10, 1 KB)";
    put("named/bad\n" + forged + "\n.jpg", Bytes{'n', 'o', 'p', 'e'});
    put("named/good\r\x1b[2K.png", testkit::write_png(testkit::photo_like(20, 10, 1)));
    ASSERT_EQ(run({"--preset", "woo", "--in", (root_ / "named").string(), "--out",
                   (root_ / "out").string()}),
              kExitFailedImages);
    ASSERT_EQ(lines_.size(), 3u) << ::testing::PrintToString(lines_);
    const std::string dir = (root_ / "named").string();
    std::vector<std::string> failed;
    for (const auto& line : lines_) {
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
        EXPECT_NE(line.rfind(forged, 0), 0u) << line;
        if (line.rfind("FAILED ", 0) == 0)
            failed.push_back(line);
    }
    EXPECT_EQ(failed,
              (std::vector<std::string>{"FAILED " + dir + "/bad\\n" + forged +
                                        "\\n.jpg: Not an image, or an unsupported format"}));
    EXPECT_EQ(lines_[0].rfind("OK   " + dir + "/good\\r\\x1b[2K.png -> ", 0) == 0 ||
                  lines_[1].rfind("OK   " + dir + "/good\\r\\x1b[2K.png -> ", 0) == 0,
              true)
        << ::testing::PrintToString(lines_);
}

// Every file below `dir` with its bytes.
std::map<fs::path, Bytes> tree_of(const fs::path& dir) {
    std::map<fs::path, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[entry.path()] = testkit::read_file_bytes(entry.path());
    }
    return files;
}

// An output folder that is the input folder itself would feed every run's outputs into the
// next one: the walk leaves it out, so nothing is found and nothing is written, however the
// same folder is spelt.
TEST_F(CliRunTest, AnOutputFolderEqualToTheInputFindsNoImagesAndWritesNothing) {
    const auto before = tree_of(root_ / "in");
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string in = (root_ / "in").string();
    const Case cases[] = {
        {in, in},   {in, in + "/"},  {in + "/", in},        {"in", in},
        {in, "in"}, {"in", "./in/"}, {"./in", "sub/../in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        EXPECT_EQ(run({"--preset", "woo", "--json", "--in", c.in, "--out", c.out}), kExitError);
        EXPECT_EQ(lines_, (std::vector<std::string>{"ERROR: No images"}));
        EXPECT_EQ(tree_of(root_ / "in"), before);
    }
    fs::current_path(cwd);
}

// An output folder inside the input keeps working, and a rerun does not take the first run's
// outputs as sources.
TEST_F(CliRunTest, AnOutputFolderInsideTheInputIsNotTakenAsSourcesByARerun) {
    const auto sources = tree_of(root_ / "in");
    const std::vector<std::string> args = {"--preset",
                                           "woo",
                                           "--json",
                                           "--in",
                                           (root_ / "in").string(),
                                           "--out",
                                           (root_ / "in/out").string()};
    ASSERT_EQ(run(args), kExitFailedImages);
    const auto first = results();
    ASSERT_EQ(run(args), kExitFailedImages);
    const auto second = results();
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(second.at("(summary)")["total"], 4);
    for (const auto& [path, bytes] : sources)
        EXPECT_EQ(testkit::read_file_bytes(path), bytes) << path;
}

TEST_F(CliRunTest, ReadsPresetFilesWhateverTheCaseOfTheirExtension) {
    opts::PresetFile file;
    file.name = "Mine";
    file.opts = opts::builtin_presets().at(1).opts;  // A 1920-wide banner: no enlarging.
    const std::string text = opts::preset_file_text(file);
    std::ofstream(root_ / "mine.MirvoImage") << text;

    ASSERT_EQ(run({"--preset", (root_ / "mine.MirvoImage").string(), "--in",
                   (root_ / "in/rotated.jpg").string(), "--out", (root_ / "out").string()}),
              kExitDone)
        << ::testing::PrintToString(lines_);
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0].rfind("OK   " + (root_ / "in/rotated.jpg").string() + " -> ", 0), 0u);
    EXPECT_NE(lines_[0].find("(48x64, "), std::string::npos) << lines_[0];
    EXPECT_EQ(lines_[1].rfind("Done 1/1 images, 0 failed: ", 0), 0u) << lines_[1];

    std::string v2 = text;
    const auto at = v2.find("\"version\": 1");
    ASSERT_NE(at, std::string::npos);
    v2.replace(at, 12, "\"version\": 2");
    std::ofstream(root_ / "v2.mirvoimage") << v2;
    EXPECT_EQ(run({"--preset", (root_ / "v2.mirvoimage").string(), "--in", (root_ / "in").string(),
                   "--out", (root_ / "out").string()}),
              kExitError);
    EXPECT_EQ(
        lines_,
        (std::vector<std::string>{"ERROR: Preset file version 2 is not supported by this app"}));

    EXPECT_EQ(run({"--preset", (root_ / "absent.mirvoimage").string(), "--in",
                   (root_ / "in").string(), "--out", (root_ / "out").string()}),
              kExitError);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(lines_[0].find("No preset"), std::string::npos) << lines_[0];
}

// Started with standard output closed, the run must not print into the files it opens: the
// first file opened would otherwise take descriptor 1 and receive the progress lines.
TEST_F(CliRunTest, AClosedStandardOutputIsNeverAnOutputFile) {
    for (int i = 0; i < 12; ++i) {
        put("many/p" + std::to_string(i) + ".webp",
            testkit::write_webp(testkit::photo_like(24, 16, static_cast<std::uint32_t>(i))));
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(STDOUT_FILENO);
        run_cli({"--preset", "woo", "--threads", "4", "--in", (root_ / "many").string(), "--out",
                 (root_ / "out").string()});
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitDone);
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "out")) {
        SCOPED_TRACE(entry.path().string());
        const Bytes bytes = testkit::read_file_bytes(entry.path());
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.find("OK   "), std::string::npos);
        EXPECT_TRUE(decode::decode_image(bytes).has_value());
        ++outputs;
    }
    EXPECT_EQ(outputs, 12u);

    // The same without a batch to race with: when the mode ends, the descriptors it found
    // closed hold /dev/null.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        std::atexit([] {
            auto is_null = [](const char* link) {
                char target[32] = {};
                return ::readlink(link, target, sizeof target - 1) > 0 &&
                       std::string_view(target) == "/dev/null";
            };
            ::_exit(is_null("/proc/self/fd/0") && is_null("/proc/self/fd/1") ? 0 : 3);
        });
        run_cli({"--help"});
    }
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What a child process running the command-line mode printed, and how it ended.
struct ChildRun {
    std::string out;
    int status = 0;
};

// Runs `args` in a child that the alarm ends after ten seconds (a run takes well under one, but
// a loaded machine under a sanitizer is slow), so a read that blocks shows as a signal instead of
// a hung test.
ChildRun run_in_child(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        run_cli(args);
    }
    ::close(fds[1]);
    ChildRun r;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, &r.status, 0);
    return r;
}

// A FIFO in place of a data file blocks nothing: it counts as an unreadable file, so
// settings fall back to Vietnamese and the presets to the built-ins.
TEST_F(CliRunTest, AFifoInTheDataFolderIsUnreadableAndBlocksNothing) {
    struct Case {
        const char* fifo;
        std::vector<std::string> args;
        const char* printed;  // A piece of the output.
    };
    const std::vector<std::string> batch = {"--preset", "woo",
                                            "--in",     (root_ / "in/rotated.jpg").string(),
                                            "--out",    (root_ / "out").string()};
    const Case cases[] = {
        {"settings.json", {"--help"}, "Mã thoát: 0"},
        {"settings.json", {"--list-presets"}, "\n"},
        {"settings.json", batch, "Xong 1/1"},
        {"presets.json", {"--help"}, "Exit codes: 0"},
        {"presets.json", {"--list-presets", "--json"}, R"("id":"woo")"},
        {"presets.json", batch, "Done 1/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fifo) + " " + c.args[0]);
        const fs::path data = root_ / "data";
        fs::remove_all(data);
        fs::create_directories(data);
        std::ofstream(data / "settings.json") << R"({"lang":"en"})";
        fs::remove(data / c.fifo);
        ASSERT_EQ(::mkfifo((data / c.fifo).c_str(), 0600), 0);
        fs::remove_all(root_ / "out");

        const ChildRun r = run_in_child(c.args);
        ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
        EXPECT_EQ(WEXITSTATUS(r.status), kExitDone) << r.out;
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
        if (c.args == batch)
            EXPECT_EQ(tree_of(root_ / "out").size(), 1u);
        else
            EXPECT_FALSE(fs::exists(root_ / "out"));
        // Nothing was written over the FIFO.
        EXPECT_TRUE(fs::is_fifo(data / c.fifo));
    }
    // Listing counts the built-ins only while presets.json is a FIFO.
    const ChildRun listed = run_in_child({"--list-presets"});
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 4);
}

// The mode ends the process itself; its exit code must survive a reader that went away.
TEST(CliProcessTest, ExitCodesSurviveAClosedPipe) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"--help"}, kExitDone},
        {{"--list-presets"}, kExitDone},
        {{"--preset", "woo"}, kExitError},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::setenv("APP_DATA_DIR", "/nonexistent-mirvo-data", 1);
            run_cli(c.args);
        }
        ::close(fds[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.args[0] << " ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args[0];
    }
}

}  // namespace
}  // namespace mirvo::cli
