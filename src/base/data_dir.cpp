/*
 * Works out the per-user data folder from the environment and, separately, holds one process-wide
 * folder behind a mutex for data_path() to build on. app_data_dir() reads the environment on each
 * call and stores nothing, so its result counts for data_path() only once it is passed to
 * set_data_folder().
 */
#include "base/data_dir.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace mirvo {
namespace {

constexpr std::string_view kAppId = "vn.mirvo.image";

struct DataFolderCell {
    std::mutex mu;
    std::optional<std::filesystem::path> folder;
};

DataFolderCell& cell() {
    static DataFolderCell c;
    return c;
}

std::filesystem::path env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return {};
    return std::filesystem::path(v);
}

}  // namespace

std::filesystem::path app_data_dir() {
    if (auto p = env_path("APP_DATA_DIR"); !p.empty())
        return p;
    std::filesystem::path base = env_path("XDG_DATA_HOME");
    if (!base.is_absolute())
        base.clear();
    // With HOME=/home/u and no usable XDG_DATA_HOME, the result is
    // /home/u/.local/share/vn.mirvo.image.
    if (base.empty()) {
        std::filesystem::path home = env_path("HOME");
        if (!home.empty())
            base = home / ".local" / "share";
    }
    return base / kAppId;
}

void set_data_folder(std::filesystem::path folder) {
    auto& c = cell();
    std::lock_guard lock(c.mu);
    if (!c.folder)
        c.folder = std::move(folder);
}

std::optional<std::filesystem::path> data_folder() {
    auto& c = cell();
    std::lock_guard lock(c.mu);
    return c.folder;
}

void reset_data_folder_for_testing() {
    auto& c = cell();
    std::lock_guard lock(c.mu);
    c.folder.reset();
}

std::filesystem::path data_path(std::string_view name) {
    auto folder = data_folder();
    // An absolute name replaces the folder, as operator/ does for paths.
    return (folder ? *folder : std::filesystem::path(".")) / std::filesystem::path(name);
}

}  // namespace mirvo
