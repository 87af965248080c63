#pragma once

#include <string>
#include <vector>

#include "app/opts/opts.h"

namespace mirvo::opts {

/// One preset compiled into the program.
struct BuiltinPreset {
    std::string id;       ///< Fixed plain lower-case word ("woo", "banner", ...).
    std::string name;     ///< Vietnamese display name.
    std::string name_en;  ///< English display name.
    Opts opts;
    bool operator==(const BuiltinPreset&) const = default;
};

/// A fresh record holding the default work options.
Opts default_opts();

/// Hands default_opts() to the settings as their default work options; called at start,
/// before the settings are loaded.
void give_settings_default_work();

/// A fresh list of the four built-in presets in their fixed order: woo, banner, zalo, facebook.
std::vector<BuiltinPreset> builtin_presets();

}  // namespace mirvo::opts
