#include "shell/page_look.h"

#include <string>

#include <gtest/gtest.h>

namespace mirvo::shell {
namespace {

TEST(PageLookTest, BackgroundFollowsTheThemeAsThePageResolvesIt) {
    const std::string dark(page_background("dark", false));
    const std::string light(page_background("light", false));
    ASSERT_NE(dark, light);
    struct Case {
        const char* theme;
        bool system_dark;
        const std::string& want;
    };
    const Case cases[] = {
        {"dark", true, dark},     {"light", true, light},   {"system", true, dark},
        {"system", false, light}, {"Light", false, dark},   {"", false, dark},
    };
    for (const Case& c : cases)
        EXPECT_EQ(page_background(c.theme, c.system_dark), c.want)
            << c.theme << " " << c.system_dark;
    // The values are the page's own, six hex digits as the window's style and the view take.
    for (const std::string& colour : {dark, light}) {
        ASSERT_EQ(colour.size(), 7u) << colour;
        EXPECT_EQ(colour[0], '#');
    }
}

}  // namespace
}  // namespace mirvo::shell
