#pragma once

#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirvo {

/// Generic JSON value: objects keep their members sorted by name.
using Json = nlohmann::json;
/// JSON value whose objects keep their members in insertion order (records in member order).
using OrderedJson = nlohmann::ordered_json;

/// What a strict parse refuses beyond malformed JSON.
struct JsonStrictness {
    bool refuse_bom = true;
    bool refuse_duplicate_keys = true;
};

/// "line L column C" (both from 1) of a byte offset in a text, for messages about JSON read
/// from a file.
std::string line_and_column(std::string_view text, std::size_t offset);

/// Parses JSON text. Malformed text, and (when asked) a leading byte-order mark or a key given
/// twice in one object, fail with key `error_key` and a message that gives line and column.
Result<OrderedJson> parse_json_strict(std::string_view text, std::string_view error_key,
                                      JsonStrictness strictness = {});

/// Parses JSON text leniently (the last of repeated keys wins); fails on malformed text.
Result<Json> parse_json(std::string_view text, std::string_view error_key);

/// A 32-bit float as a JSON number that prints as the float's shortest text (0.1f -> 0.1,
/// 1.0f -> 1.0); a non-finite value prints as null.
double float32_for_json(float f);

/// Pretty text with two spaces per level; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_pretty(const OrderedJson& j);
std::string dump_pretty(const Json& j);
/// Compact text; invalid UTF-8 in strings is replaced.
std::string dump_compact(const OrderedJson& j);
std::string dump_compact(const Json& j);

/// Name of a JSON value's kind for messages ("a string", "an array", ...).
std::string json_kind_name(const OrderedJson& j);
std::string json_kind_name(const Json& j);

}  // namespace mirvo
