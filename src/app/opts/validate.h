#pragma once

#include <string_view>

#include "app/opts/opts.h"
#include "base/result.h"

namespace mirvo::opts {

/// Checks that every value is one the image pipeline accepts. On failure the error is
/// "img.err.field" with the name of the first failing section, in the order "order", "crop",
/// "resize", "adjust", "logo", "out". The `on` switches play no part; orient and meta have no
/// rules. Changes nothing and may run on any thread.
Result<void> validate_opts(const Opts& opts);

/// The font family words that a text watermark may name.
inline constexpr std::string_view kFontWords[] = {"segoe", "arial", "tahoma", "georgia", "times"};

}  // namespace mirvo::opts
