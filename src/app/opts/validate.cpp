/*
 * Checks an options record section by section and stops at the first that fails, naming it in the
 * error. Each section has a helper that only reads its values and answers yes or no. Stored
 * presets pass through here on every load as well as before a save, so narrowing a range makes
 * older presets that break it vanish from lists and lookups.
 */
#include "app/opts/validate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "app/opts/color.h"
#include "app/opts/step_table.h"
#include "base/image_limits.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::opts {
namespace {

// Written as a positive test so that NaN fails every range; -0.0 compares equal to 0.
template <class F>
bool in_range(F v, F lo, F hi) {
    return v >= lo && v <= hi;
}

// Every step once, in any order.
bool order_ok(const std::vector<std::string>& order) {
    // With the count equal to the number of steps, refusing unknown and repeated names is enough
    // to prove that none is missing.
    if (order.size() != kSteps.size())
        return false;
    std::array<bool, kSteps.size()> seen{};
    for (const std::string& name : order) {
        const StepRow* row = find_step(name);
        // std::exchange marks the step and returns its earlier mark, so a second "crop" yields
        // true and is refused.
        if (row == nullptr || std::exchange(seen[static_cast<std::size_t>(row->id)], true))
            return false;
    }
    return true;
}

bool crop_ok(const Crop& c) {
    if (!in_range(c.w, 0.01, 100000.0) || !in_range(c.h, 0.01, 100000.0))
        return false;
    if (!in_range(c.fx, 0.0, 1.0) || !in_range(c.fy, 0.0, 1.0))
        return false;
    // The side limits alone would allow a ratio of 100000 / 0.01, so it has its own range: 4 by 5
    // gives 0.8 and passes, 1 by 200 gives 0.005 and fails.
    double ratio = c.w / c.h;
    return std::isfinite(ratio) && in_range(ratio, 0.01, 100.0);
}

bool resize_ok(const Resize& r) {
    if (!in_range<std::uint32_t>(r.w, 1, kMaxImageSide) ||
        !in_range<std::uint32_t>(r.h, 1, kMaxImageSide)) {
        return false;
    }
    // Widened to 64 bits before multiplying, since a 32-bit product could wrap round and slip
    // under the limit.
    if (r.mode == ResizeMode::Box &&
        static_cast<std::uint64_t>(r.w) * static_cast<std::uint64_t>(r.h) > kMaxImagePixels) {
        return false;
    }
    return r.bg == "none" || parse_hex_color(r.bg).has_value();
}

bool adjust_ok(const Adjust& a) {
    for (float v : {a.brightness, a.contrast, a.saturation}) {
        if (!std::isfinite(v) || !in_range(v, -100.0F, 100.0F))
            return false;
    }
    return in_range(a.sharpen, 0.0F, 100.0F);
}

bool logo_ok(const Logo& l) {
    if (l.pos > 8)
        return false;
    if (!in_range(l.size, 1.0F, 100.0F))
        return false;
    if (!in_range(l.opacity, 0.0F, 100.0F))
        return false;
    if (!in_range(l.margin, 0.0F, 45.0F))
        return false;
    if (!parse_hex_color(l.color))
        return false;
    // Text is counted in code points, so an accented letter of several bytes can count as one; the
    // path below is counted in bytes.
    if (code_point_count(l.text) > 200)
        return false;
    if (l.path.size() > 4000)
        return false;
    // The match is exact, so "Arial" with a capital is refused.
    return std::find(std::begin(kFontWords), std::end(kFontWords), l.font) != std::end(kFontWords);
}

bool out_ok(const Out& o) {
    if (!in_range<std::uint8_t>(o.quality, 1, 100))
        return false;
    if (!in_range<std::uint32_t>(o.limitKb, 1, 100000))
        return false;
    if (!parse_hex_color(o.bg))
        return false;
    // There is no lower limit, so an empty name pattern passes.
    return code_point_count(o.name) <= 120;
}

}  // namespace

Result<void> validate_opts(const Opts& opts) {
    if (!order_ok(opts.order))
        return fail(kImgErrField, "order");
    if (!crop_ok(opts.crop))
        return fail(kImgErrField, "crop");
    if (!resize_ok(opts.resize))
        return fail(kImgErrField, "resize");
    if (!adjust_ok(opts.adjust))
        return fail(kImgErrField, "adjust");
    if (!logo_ok(opts.logo))
        return fail(kImgErrField, "logo");
    if (!out_ok(opts.out))
        return fail(kImgErrField, "out");
    return ok();
}

}  // namespace mirvo::opts
