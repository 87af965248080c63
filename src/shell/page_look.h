#pragma once

// The page's own background colour for each theme, so the window can wear it before the page
// has drawn its first frame. The colours are read from the page's style sheet by the build.

#include <string_view>

namespace mirvo::shell {

/// The page background ("#rrggbb") of the settings' theme: "light" is the light one, "system"
/// the one the toolkit's colour scheme picks (dark when `system_prefers_dark`), anything else
/// the dark one, as the page's style sheet has it.
std::string_view page_background(std::string_view theme, bool system_prefers_dark);

}  // namespace mirvo::shell
