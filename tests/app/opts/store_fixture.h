/*
 * Base fixture for tests that work on files in the app's data folder: each test gets a scratch
 * directory with APP_DATA_DIR pointing below it, plus helpers that read and write whole files as
 * raw bytes.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace mirvo::opts::testing_support {

/// Gives each test its own empty data folder through APP_DATA_DIR.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("APP_DATA_DIR", data_.c_str(), 1); }
    // Removes the variable; a value set before the test is not put back.
    void TearDown() override { ::unsetenv("APP_DATA_DIR"); }

    std::filesystem::path store() const { return data_ / "presets.json"; }

    // A file that cannot be opened reads as an empty string.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }

    testkit::TempDir scratch_;
    // Members initialise in declaration order, so scratch_ must stay above dir_, and dir_ above
    // data_.
    const std::filesystem::path dir_ = scratch_.path();
    /// APP_DATA_DIR; left for the code under test to make.
    const std::filesystem::path data_ = dir_ / "data";
};

}  // namespace mirvo::opts::testing_support
