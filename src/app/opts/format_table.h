#pragma once

// Every output format in one row: what the options call it, what the written file is named and
// labelled, whether a quality applies, and which encoder writes it. Adding a format is a row
// here and, when it needs a new encoder, that encoder's entry in the encode layer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/opts/enum_table.h"
#include "app/opts/opts.h"

namespace mirvo::opts {

/// The encoder behind a format; the encode layer keeps one entry for each.
enum class Encoder : std::uint8_t { None = 0, WebpLossy = 1, WebpLossless = 2, Jpeg = 3, Png = 4 };

/// One output format.
struct FormatRow {
    OutFormat format;
    std::string_view name;        ///< The options' JSON name.
    std::string_view extension;   ///< Of the written file; empty for Same.
    std::string_view media_type;  ///< Empty for Same.
    bool lossy;                   ///< A quality applies and the size-limit search may lower it.
    bool alpha;                   ///< Keeps transparency; else laid over out.bg first.
    Encoder encoder;              ///< None for Same, which is resolved per source first.
};

/// The rows in OutFormat's code order.
inline constexpr std::array<FormatRow, 5> kFormats = {{
    {OutFormat::Webp, "webp", "webp", "image/webp", true, true, Encoder::WebpLossy},
    {OutFormat::WebpLossless, "webplossless", "webp", "image/webp", false, true,
     Encoder::WebpLossless},
    {OutFormat::Jpg, "jpg", "jpg", "image/jpeg", true, false, Encoder::Jpeg},
    {OutFormat::Png, "png", "png", "image/png", false, true, Encoder::Png},
    {OutFormat::Same, "same", "", "", false, true, Encoder::None},
}};

/// The row of a format; a value outside the enumeration (a cast) gets the Same row, which has
/// no encoder.
constexpr const FormatRow& format_row(OutFormat format) {
    const auto i = static_cast<std::size_t>(format);
    return i < kFormats.size() ? kFormats[i] : kFormats.back();
}

static_assert(indexed_by_key<&FormatRow::format>(kFormats), "kFormats must list the formats in code order");

}  // namespace mirvo::opts
