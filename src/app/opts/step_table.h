#pragma once

// Every ordered edit step in one row: its name in the options' order list, whether it changes
// the picture's size or its pixels, and where its section is switched on. The rows stand in
// the default order. The draw layer keeps, for each step, how it is applied and how it changes
// the size; adding a step is a row here, its section in Opts, and that entry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/opts/enum_table.h"
#include "app/opts/opts.h"

namespace mirvo::opts {

/// The ordered steps, in the rows' order.
enum class StepId : std::uint8_t { Crop = 0, Resize = 1, Adjust = 2, Logo = 3 };

/// One ordered edit step.
struct StepRow {
    StepId id;
    std::string_view name;  ///< Its name in Opts::order.
    /// Changes the picture's size: part of the preview's "before" picture and of the size
    /// planned for the memory estimate.
    bool geometry;
    /// Changes the pixels in place: skipped for the "before" picture.
    bool edits;
    /// Takes effect only with a prepared overlay.
    bool needs_overlay;
    bool (*is_on)(const Opts&);
    void (*set_on)(Opts&, bool);
    /// Copies the step's whole section from `from`.
    void (*copy_section)(Opts& to, const Opts& from);
};

/// The rows in StepId's code order, which is the default order.
inline constexpr std::array<StepRow, 4> kSteps = {{
    {StepId::Crop, "crop", true, false, false, [](const Opts& o) { return o.crop.on; },
     [](Opts& o, bool on) { o.crop.on = on; },
     [](Opts& to, const Opts& from) { to.crop = from.crop; }},
    {StepId::Resize, "resize", true, false, false, [](const Opts& o) { return o.resize.on; },
     [](Opts& o, bool on) { o.resize.on = on; },
     [](Opts& to, const Opts& from) { to.resize = from.resize; }},
    {StepId::Adjust, "adjust", false, true, false, [](const Opts& o) { return o.adjust.on; },
     [](Opts& o, bool on) { o.adjust.on = on; },
     [](Opts& to, const Opts& from) { to.adjust = from.adjust; }},
    {StepId::Logo, "logo", false, true, true, [](const Opts& o) { return o.logo.on; },
     [](Opts& o, bool on) { o.logo.on = on; },
     [](Opts& to, const Opts& from) { to.logo = from.logo; }},
}};

/// The row of a step named in an order list, or null for a name that is none.
constexpr const StepRow* find_step(std::string_view name) {
    for (const StepRow& row : kSteps) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

static_assert(indexed_by_key<&StepRow::id>(kSteps), "kSteps must list the steps in code order");

}  // namespace mirvo::opts
