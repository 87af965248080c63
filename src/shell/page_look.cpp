#include "shell/page_look.h"

#include "page_colours.h"

namespace mirvo::shell {

std::string_view page_background(std::string_view theme, bool system_prefers_dark) {
    const bool light = theme == "light" || (theme == "system" && !system_prefers_dark);
    return light ? kPageBackgroundLight : kPageBackgroundDark;
}

}  // namespace mirvo::shell
