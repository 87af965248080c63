// Kills an overwrite-mode batch at random moments and checks that no photo is ever lost or
// left half written.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/batch/naming.h"
#include "support/fixtures.h"

namespace mirvo::batch {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::TempDir;
using Clock = std::chrono::steady_clock;

std::map<std::string, Bytes> make_originals() {
    std::map<std::string, Bytes> out;
    for (std::uint32_t i = 0; i < 5; ++i) {
        out["j" + std::to_string(i) + ".jpg"] =
            testkit::write_jpeg(testkit::photo_like(48, 40, i + 1));
        out["p" + std::to_string(i) + ".png"] =
            testkit::write_png(testkit::photo_like(40, 32, i + 11, testkit::Alpha::Varying));
    }
    return out;
}

void write_all(const fs::path& dir, const std::map<std::string, Bytes>& files) {
    for (const auto& [name, bytes] : files)
        testkit::write_file(dir / name, bytes);
}

pid_t start_child(const fs::path& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string arg = dir.string();
        ::execl(MIRVO_CRASH_CHILD, MIRVO_CRASH_CHILD, arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool is_temp(const fs::path& p) {
    return p.filename().string().rfind(".mirvoimage-", 0) == 0;
}

TEST(CrashDuringOverwrite, EveryOriginalStaysOrIsReplacedWithItsBackup) {
    const auto originals = make_originals();

    // An uninterrupted run gives the replacement bytes and the time a whole run takes.
    std::map<std::string, Bytes> replaced;
    Clock::duration full{};
    {
        TempDir ref;
        write_all(ref.path(), originals);
        const auto start = Clock::now();
        const int status = wait_child(start_child(ref.path()));
        full = Clock::now() - start;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (const auto& [name, bytes] : originals) {
            replaced[name] = testkit::read_file_bytes(ref / name);
            ASSERT_NE(replaced[name], bytes) << name;
        }
    }

    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Kill moments spread over the time a run takes. A round the child finishes first does
    // not count, and narrows the spread, so a busy machine cannot starve the test of kills.
    double span_us =
        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(full).count());
    std::uniform_real_distribution<double> when(0.0, 1.0);

    int kills = 0, untouched = 0, done = 0, leftovers = 0;
    for (int round = 0; kills < 32 && round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        write_all(dir.path(), originals);
        const pid_t pid = start_child(dir.path());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<long long>(when(rng) * span_us)));
        ::kill(pid, SIGKILL);
        const int status = wait_child(pid);
        if (WIFSIGNALED(status)) {
            ++kills;
        } else {
            span_us *= 0.8;
        }

        const fs::path backups = dir / std::string(kBackupFolder);
        for (const auto& [name, old] : originals) {
            SCOPED_TRACE(name);
            const Bytes now = testkit::read_file_bytes(dir / name);
            if (now == old) {
                ++untouched;
                continue;
            }
            ASSERT_EQ(now, replaced.at(name)) << "a source holds neither its old nor its new bytes";
            ASSERT_EQ(testkit::read_file_bytes(backups / name), old) << "replaced without a backup";
            ++done;
        }
        // Final names hold complete files only; anything else is an unfinished temporary.
        bool temp_left = false;
        for (const fs::path& folder : {dir.path(), backups}) {
            if (!fs::exists(folder))
                continue;
            for (const auto& e : fs::directory_iterator(folder)) {
                if (is_temp(e.path()))
                    temp_left = true;
                if (!e.is_regular_file() || is_temp(e.path()))
                    continue;
                const std::string name = e.path().filename().string();
                ASSERT_TRUE(originals.count(name)) << "unexpected file " << e.path();
                if (folder == backups) {
                    EXPECT_EQ(testkit::read_file_bytes(e.path()), originals.at(name)) << name;
                }
            }
        }
        // The next run removes what the killed one left and leaves nothing of its own.
        if (temp_left) {
            ++leftovers;
            const int rerun = wait_child(start_child(dir.path()));
            ASSERT_TRUE(WIFEXITED(rerun) && WEXITSTATUS(rerun) == 0) << rerun;
            for (const auto& e : fs::recursive_directory_iterator(dir.path()))
                EXPECT_FALSE(is_temp(e.path())) << e.path();
        }
    }
    EXPECT_GE(kills, 30);
    // The kills landed before, during and after the work.
    EXPECT_GT(untouched, 0);
    EXPECT_GT(done, 0);
    RecordProperty("kills", kills);
    RecordProperty("untouched", untouched);
    RecordProperty("replaced", done);
    RecordProperty("rerun_after_leftovers", leftovers);
}

}  // namespace
}  // namespace mirvo::batch
