#pragma once

// Helpers of the base tests: a scratch folder of their own and a data folder pointed at it.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/data_dir.h"

namespace mirvo::test {

/// A new empty folder under the test temporary folder, removed again at the end.
class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "mirvo_base_" + std::to_string(::getpid()) + "_" +
                           std::to_string(counter++) + "_" + (info ? info->name() : "x");
        path_ = std::filesystem::path(::testing::TempDir()) / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// A scratch folder stored as the data folder, with its "logs" folder; the cell is emptied
/// again at the end so the next test starts from scratch.
class ScratchDataFolder : public ScratchDir {
public:
    ScratchDataFolder() {
        std::filesystem::create_directories(path() / "logs");
        reset_data_folder_for_testing();
        set_data_folder(path());
    }
    ~ScratchDataFolder() { reset_data_folder_for_testing(); }

    std::filesystem::path log_file() const { return path() / "logs" / "app.log"; }
};

/// The whole content of a file, or "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Writes a file with exactly the given bytes.
inline void spit(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace mirvo::test
