#pragma once

// A data folder pointed at a scratch folder, and whole-file reads and writes of short texts.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/data_dir.h"
#include "support/fixtures.h"

namespace mirvo::testkit {

/// A scratch folder stored as the data folder, with its "logs" folder; the cell is emptied
/// again at the end so the next test starts from scratch.
class ScratchDataFolder : public TempDir {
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

}  // namespace mirvo::testkit
