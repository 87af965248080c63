#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/opts/opts.h"
#include "base/json.h"
#include "base/result.h"

namespace mirvo::opts {

/// Error key of a refused options record; the reader's message (what was wrong, and where) is
/// the error's one argument. It is not a dictionary key: callers wrap the message in their own
/// argument error or replace it with a key of their own.
inline constexpr std::string_view kOptsReadError = "opts.read";

/// Deepest nesting of arrays and objects that the text readers accept.
inline constexpr std::size_t kMaxJsonNesting = 64;

/// Reads a record from a parsed JSON value (the last of repeated keys has already won).
Result<Opts> read_opts(const Json& value);
/// Reads a record from a parsed JSON value that keeps its members in text order.
Result<Opts> read_opts(const OrderedJson& value);
/// Reads a record straight from JSON text: a key given twice in any object is refused, and so
/// are a byte-order mark and nesting deeper than kMaxJsonNesting.
Result<Opts> read_opts_text(std::string_view text);

/// The record as JSON with its members in declaration order; 32-bit floats print as their
/// shortest text (0.1f as 0.1), non-finite numbers as null.
OrderedJson opts_to_ordered_json(const Opts& opts);
/// The record as a generic JSON value: members sorted by name, 32-bit floats widened exactly.
Json opts_to_json(const Opts& opts);
/// The record as pretty JSON text (two spaces per level, no line break at the end).
std::string opts_to_text(const Opts& opts);

/// JSON name of a resize mode ("width", "height", "long", "box").
std::string_view to_name(ResizeMode mode);
/// JSON name of a logo kind ("image", "text").
std::string_view to_name(LogoKind kind);
/// JSON name of a colour mode ("srgb", "keep").
std::string_view to_name(ColorMode mode);
/// JSON name of an output format ("webp", "webplossless", "jpg", "png", "same").
std::string_view to_name(OutFormat format);

/// True when no array or object in the JSON text nests deeper than `limit` levels. Text
/// inside strings is skipped; malformed text is left for the parser to refuse.
bool json_nesting_within(std::string_view text, std::size_t limit);

}  // namespace mirvo::opts
