/*
 * Checks how the data folder is picked from APP_DATA_DIR, then XDG_DATA_HOME, then HOME, and how
 * the process-wide cell holding the chosen folder behaves.
 */
#include "base/data_dir.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

// Sets or unsets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string at once, since the setenv or unsetenv below may invalidate the
        // pointer from getenv.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // An empty optional means the variable was not set before, which is different from being
        // set to an empty string.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DataDirTest, ResolvesFromTheEnvironmentWithoutTouchingTheDisk) {
    struct Case {
        const char* app_data_dir;
        const char* xdg_data_home;
        const char* home;
        const char* want;
    };
    // A relative APP_DATA_DIR is used as it stands, but a relative XDG_DATA_HOME is passed over in
    // favour of HOME. With nothing set, the bare folder name remains.
    const Case cases[] = {
        {"/srv/mirvo", "/xdg", "/home/u", "/srv/mirvo"},
        {"data", "/xdg", "/home/u", "data"},             // relative, against the current folder
        {"", "/xdg", "/home/u", "/xdg/vn.mirvo.image"},  // empty counts as unset
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/vn.mirvo.image"},
        {nullptr, "", "/home/u", "/home/u/.local/share/vn.mirvo.image"},
        {nullptr, "rel/xdg", "/home/u", "/home/u/.local/share/vn.mirvo.image"},
        {nullptr, nullptr, nullptr, "vn.mirvo.image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // All three variables are controlled for each row, so the environment of the machine
        // running the tests cannot change the result.
        ScopedEnv a("APP_DATA_DIR", c.app_data_dir);
        ScopedEnv x("XDG_DATA_HOME", c.xdg_data_home);
        ScopedEnv h("HOME", c.home);
        EXPECT_EQ(app_data_dir().string(), c.want);
    }
}

TEST(DataDirTest, CellIsSetOnceAndPathsFallBackToTheCurrentFolder) {
    // The cell is shared by the whole process, so it is cleared before the test and again at its
    // end.
    reset_data_folder_for_testing();
    EXPECT_FALSE(data_folder().has_value());
    EXPECT_EQ(data_path("settings.json").string(), "./settings.json");
    set_data_folder("/first");
    set_data_folder("/second");
    EXPECT_EQ(data_folder()->string(), "/first");
    EXPECT_EQ(data_path("app.db").string(), "/first/app.db");
    reset_data_folder_for_testing();
}

}  // namespace
}  // namespace mirvo
