/*
 * Writes through the logger and reads app.log back as bytes to pin the line layout, the timing
 * text, rotation, lost lines and concurrent appends. The folder the logger writes to is shared
 * state, so a test first stores a scratch folder, or empties the setting, and only then logs.
 * Since the time cannot be predicted, a line is checked in two parts: has_stamp tests the shape of
 * its start, and the rest is compared from offset 19, the space after the seconds.
 */
#include "base/log.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/data_dir.h"
#include "scratch.h"
#include "support/fixtures.h"

namespace mirvo {
namespace {

using testkit::ScratchDataFolder;
using testkit::slurp;
using testkit::spit;
using testkit::TempDir;

constexpr std::size_t kMiB = 1024 * 1024;

// True when the text starts with a local time stamp "YYYY-MM-DD HH:MM:SS" and a space.
bool has_stamp(std::string_view line) {
    // A 'd' stands for one digit and any other character for itself. Only the shape counts, so
    // "9999-99-99 99:99:99 " passes too.
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd ";
    if (line.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i])
            return false;
    }
    return true;
}

// The milliseconds of a timing line's " [DO] [+<ms>ms] <text>" tail, or -1 when it is not one.
long long timing_ms(std::string_view tail, std::string_view text) {
    constexpr std::string_view head = " [DO] [+";
    if (tail.substr(0, head.size()) != head)
        return -1;
    // For " [DO] [+12ms] x" the search starts at the 1. Finding "ms] " right there means there are
    // no digits, which is refused.
    std::size_t end = tail.find("ms] ", head.size());
    if (end == std::string_view::npos || end == head.size())
        return -1;
    if (tail.substr(end + 4) != text)
        return -1;
    long long ms = 0;
    // A minus sign is refused like any other non-digit, so -1 can only mean a malformed tail. "12"
    // builds up as 1, then 1 * 10 + 2.
    for (char ch : tail.substr(head.size(), end - head.size())) {
        if (ch < '0' || ch > '9')
            return -1;
        ms = ms * 10 + (ch - '0');
    }
    return ms;
}

// A final newline adds no empty entry: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(LogTest, LineLayoutKeepsTheMessageUnchanged) {
    struct Case {
        const char* level;
        std::string message;
    };
    for (const Case& c : {Case{"INFO", "khoi dong"}, Case{"LOI", ""}, Case{"DO", "a\nb"},
                          Case{"X", "\xC3\xA1nh /tmp/\xE1\xBA\xA3nh.jpg"}}) {
        SCOPED_TRACE(c.message);
        std::string line = format_log_line(c.level, c.message);
        // Must stop the test on failure, because substr(19) throws on a line shorter than 19
        // characters.
        ASSERT_GE(line.size(), 20u);
        EXPECT_TRUE(has_stamp(line)) << line;
        EXPECT_EQ(line.substr(19), std::string(" [") + c.level + "] " + c.message + "\n");
    }
}

TEST(LogTest, TimingMessageDropsTheFractionAndNeverGoesNegative) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    struct Case {
        nanoseconds elapsed;
        const char* text;
    };
    // 1999 microseconds are 1.999 ms and must give 1, where rounding would give 2. A negative time
    // is held at 0.
    for (const Case& c :
         {Case{milliseconds(-250), "[+0ms] x"}, Case{nanoseconds(0), "[+0ms] x"},
          Case{microseconds(1999), "[+1ms] x"}, Case{milliseconds(123456), "[+123456ms] x"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(timing_message(c.elapsed, "x"), c.text);
    }
}

TEST(LogTest, WritesLinesAndTimingLinesIntoTheDataFolder) {
    ScratchDataFolder data;
    mark_start_instant();
    write_log(kLogInfo, "khoi dong");
    log_timing("setup: xong");
    auto lines = lines_of(slurp(data.log_file()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(19), " [INFO] khoi dong");
    EXPECT_TRUE(has_stamp(lines[1]));
    // The elapsed time varies from run to run, so any value from 0 up will do; a malformed line
    // gives -1 and fails.
    EXPECT_GE(timing_ms(std::string_view(lines[1]).substr(19), "setup: xong"), 0) << lines[1];
}

TEST(LogTest, RotatesOnlyAboveOneMebibyteAndReplacesTheOldGeneration) {
    ScratchDataFolder data;
    const auto log = data.log_file();
    const auto rotated = data / "logs" / "app.log.1";
    spit(rotated, "older generation\n");

    // Exactly 1 MiB stays and gets the line appended.
    spit(log, std::string(kMiB, 'a'));
    // The size is judged before the append, so this write may take the file past 1 MiB without
    // moving it.
    write_log(kLogInfo, "appended");
    std::string kept = slurp(log);
    EXPECT_GT(kept.size(), kMiB);
    EXPECT_EQ(kept.substr(0, kMiB), std::string(kMiB, 'a'));
    EXPECT_EQ(slurp(rotated), "older generation\n");

    // One byte more and the file moves to app.log.1; the line starts a new app.log.
    spit(log, std::string(kMiB + 1, 'b'));
    write_log(kLogError, "first of the new file");
    EXPECT_EQ(slurp(rotated), std::string(kMiB + 1, 'b'));
    auto lines = lines_of(slurp(log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(19), " [LOI] first of the new file");
}

TEST(LogTest, MissingFolderLosesLinesSilentlyAndCreatesNothing) {
    ScratchDataFolder data;
    std::filesystem::remove_all(data / "logs");
    write_log(kLogInfo, "lost");
    log_timing("lost too");
    EXPECT_FALSE(std::filesystem::exists(data / "logs"));
}

TEST(LogTest, WithoutAStoredFolderLinesGoToTheCurrentFolder) {
    TempDir cwd;
    reset_data_folder_for_testing();
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    write_log(kLogInfo, "nowhere");  // no ./logs yet: lost
    std::filesystem::create_directory(cwd / "logs");
    write_log(kLogInfo, "here");
    // The current folder belongs to the whole process, so it is put back before cwd goes away and
    // other tests run.
    std::filesystem::current_path(before);
    auto lines = lines_of(slurp(cwd / "logs" / "app.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(19), " [INFO] here");
}

TEST(LogTest, LinesFromManyThreadsStayWhole) {
    ScratchDataFolder data;
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Each thread repeats its own letter 64 times, so a line mixed from two threads
                // shows. At no more than 110 bytes each, the 1600 lines stay near 175 KB, well
                // below the size that rotates the file.
                write_log(kLogInfo, "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                        " " + std::string(64, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    auto lines = lines_of(slurp(data.log_file()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> seen;
    for (const auto& line : lines) {
        ASSERT_TRUE(has_stamp(line)) << line;
        std::istringstream in(line.substr(19));
        std::string level, word1, word2, fill;
        int t = -1;
        int i = -1;
        in >> level >> word1 >> t >> word2 >> i >> fill;
        ASSERT_EQ(level + word1 + word2, "[INFO]threadline") << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(fill, std::string(64, static_cast<char>('a' + t))) << line;
        // Reading the last word up to the end of the line sets eof; anything left after it would
        // not.
        EXPECT_TRUE(in.eof()) << line;
        seen.insert(std::to_string(t) + "/" + std::to_string(i));
    }
    // Equal sizes mean no thread and line pair appears twice in place of a lost one.
    EXPECT_EQ(seen.size(), lines.size());
}

}  // namespace
}  // namespace mirvo
