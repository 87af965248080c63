/*
 * Parses JSON text, strictly or leniently, and writes it back out, reporting bad input as a failed
 * Result under the caller's key. The strict parse checks the raw bytes first, then watches the
 * parser's events for repeated keys, and turns parser exceptions into messages. The dump functions
 * share one policy for invalid UTF-8. Both JSON types are served by the same private template
 * where their kinds are named.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace mirvo {
namespace {

// The parser skips a leading UTF-8 mark on its own, so refusing one takes a look at the raw bytes
// beforehand.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

template <class J>
std::string kind_name(const J& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::object: return "an object";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "an integer";
        // The kind follows how the number is stored, not its value: 1.0 is named this way too.
        case nlohmann::json::value_t::number_float: return "a number with a fraction";
        case nlohmann::json::value_t::binary: return "binary data";
        case nlohmann::json::value_t::discarded: return "nothing";
    }
    return "a value";
}

}  // namespace

std::string line_and_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t col = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(col);
}

Result<OrderedJson> parse_json_strict(std::string_view text, std::string_view error_key,
                                      JsonStrictness strictness) {
    if (strictness.refuse_bom && text.substr(0, kBom.size()) == kBom) {
        return fail(error_key, "byte-order mark at line 1 column 1");
    }
    // The parser takes a NUL byte for the end of the text; valid JSON never holds a raw one.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fail(error_key, line_and_column(text, nul) + ": NUL byte");
    }
    // Keys seen so far in each open object; the parser reports keys before their values.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    // Returns true in every case, because false would make the parser drop the value from the
    // result.
    auto track = [&](int /*depth*/, nlohmann::ordered_json::parse_event_t event,
                     nlohmann::ordered_json& parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        if (!strictness.refuse_duplicate_keys) return true;
        if (event == Event::object_start) {
            // One set per open object keeps equal names at different depths apart: {"a":{"a":1}}
            // passes, while {"a":1,"a":2} is caught.
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == Event::key && !open_objects.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            // Only the first repeated key is kept for the message; parsing goes on to the end.
            if (!open_objects.back().insert(key).second && duplicate.empty()) duplicate = key;
        }
        return true;
    };
    try {
        // The last two arguments turn exceptions on, which the handlers below need for their
        // details, and keep comments an error.
        OrderedJson j = OrderedJson::parse(text.begin(), text.end(), track, true, false);
        // Checked after the parse, so malformed text is reported ahead of a repeated key.
        if (!duplicate.empty()) return fail(error_key, "duplicate key \"" + duplicate + "\"");
        return j;
    } catch (const nlohmann::json::parse_error& e) {
        // The parser counts bytes from 1 while line_and_column takes an offset from 0; the test
        // for 0 keeps the subtraction from wrapping around.
        return fail(error_key, line_and_column(text, e.byte == 0 ? 0 : e.byte - 1) + ": " + e.what());
    } catch (const nlohmann::json::exception& e) {
        // Catches errors that are not about syntax, such as a number too large for a double
        // (1e999); these carry no byte position.
        return fail(error_key, e.what());
    }
}

Result<Json> parse_json(std::string_view text, std::string_view error_key) {
    if (text.find('\0') != std::string_view::npos) return fail(error_key, "NUL byte");
    // With exceptions off, a failure shows only as a discarded value, so the message cannot say
    // where the text went wrong.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false, false);
    if (j.is_discarded()) return fail(error_key, "malformed JSON");
    return j;
}

// Widening 0.1f directly would print 0.10000000149011612; going through the text "0.1" gives the
// double that prints as 0.1. NaN stands for every non-finite input because the library writes it
// as null.
double float32_for_json(float f) {
    if (!std::isfinite(f)) return std::nan("");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f);
    // The shortest text of the float read as a double prints back as that same text. from_chars
    // reads it whatever the process locale's decimal separator is.
    double d = 0.0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

std::string dump_pretty(const OrderedJson& j) {
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_pretty(const Json& j) {
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_compact(const OrderedJson& j) {
    // An indent of -1 puts everything on one line, so the fill character has no effect.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_compact(const Json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_kind_name(const OrderedJson& j) { return kind_name(j); }
std::string json_kind_name(const Json& j) { return kind_name(j); }

}  // namespace mirvo
