/*
 * Converts an options record to JSON and back, and refuses JSON whose keys, kinds or integer
 * ranges do not fit the record. Reading runs from read_opts or read_opts_text through read_any to
 * the read_into overload for each member type; the record overloads share read_record, which
 * matches keys and hands each value to a lambda that picks the member by index. The path of the
 * current value, such as opts.crop.w, travels down with it and starts each refusal message. After
 * a failure read_opts_text walks the raw text again along that path to add a line and column.
 * Writing goes through one to_json template, and enum names come from the same tables in both
 * directions.
 */
#include "app/opts/opts_json.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/opts/format_table.h"

namespace mirvo::opts {
namespace {

// Puts the whole message in the error's single argument, which is where read_opts_text picks it up
// again to add a position.
Unexpected refuse(std::string message) {
    return fail(kOptsReadError, std::move(message));
}

std::string in_quotes(std::string_view s) {
    std::string out = "\"";
    out += s;
    out += '"';
    return out;
}

// The separator goes before each name except the first, so one name stands alone and an empty list
// gives an empty string.
std::string joined(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += names[i];
    }
    return out;
}

// The nearest float of a double. A plain cast of a double beyond the float range is undefined,
// so values that round past FLT_MAX become infinities explicitly (ties go to the even infinity).
float to_f32(double d) {
    // FLT_MAX is 2^128 - 2^104 and the next step up would be 2^128, so 2^128 - 2^103 is the
    // midpoint between them. From there on a value rounds to infinity, which is why the
    // comparisons below include equality.
    static const double kOverflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    // NaN compares false with both limits below, so it needs a test of its own.
    if (std::isnan(d))
        return std::numeric_limits<float>::quiet_NaN();
    if (d >= kOverflow)
        return std::numeric_limits<float>::infinity();
    if (d <= -kOverflow)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// The path has to come first and be followed by a colon, because read_opts_text cuts the message
// at its first colon to learn which value to look up. Only the kind of the value found is named,
// not the value itself.
template <class J>
Unexpected wrong_kind(const J& v, std::string_view at, std::string_view wanted) {
    return refuse(std::string(at) + ": found " + json_kind_name(v) + ", wanted " +
                  std::string(wanted));
}

// The read_into overloads are chosen by the type of the member being filled. An overload for a new
// member type must be declared above the records that use it, because ordinary lookup inside a
// template sees only the declarations that come before it. Nothing is coerced here: 0, 1 or "true"
// is refused for a boolean.
template <class J>
Result<void> read_into(const J& v, const std::string& at, bool& out) {
    if (!v.is_boolean())
        return wrong_kind(v, at, "a boolean");
    out = v.template get<bool>();
    return ok();
}

// Integers count as numbers too, so 3 is accepted where a double or a float is wanted and becomes
// 3.0. The caller passes the wanted type's wording because this reader serves both.
template <class J>
Result<double> read_number(const J& v, const std::string& at, std::string_view wanted) {
    if (!v.is_number())
        return wrong_kind(v, at, wanted);
    auto d = v.template get<double>();
    // Text never holds one; a value built in memory could, and it would print as null.
    if (!std::isfinite(d))
        return refuse(at + ": found a non-finite number");
    return d;
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, double& out) {
    MI_ASSIGN_OR_RETURN(out, read_number(v, at, "a double"));
    return ok();
}

// The number is read as a double first and then narrowed, so the finite check applies to the
// double. A value such as 1e39 passes it and is stored as an infinity by to_f32.
template <class J>
Result<void> read_into(const J& v, const std::string& at, float& out) {
    MI_ASSIGN_OR_RETURN(double d, read_number(v, at, "a float"));
    out = to_f32(d);
    return ok();
}

// Shared by the 32-bit and 8-bit readers, with U setting the upper limit. The value is compared at
// 64 bits and narrowed only once it fits, so 256 for an 8-bit member is refused instead of
// wrapping to 0. On refusal `out` keeps its earlier value.
template <class J, class U>
Result<void> read_unsigned(const J& v, const std::string& at, U& out, std::string_view type) {
    // True for signed and unsigned integers but not for floating-point numbers, so 1.0 is refused
    // even though it is a whole number.
    if (!v.is_number_integer())
        return wrong_kind(v, at, "an " + std::string(type) + " integer");
    bool in_range = false;
    std::string shown;
    // The two storage forms are fetched separately, since reading a large unsigned value as
    // signed, or a negative one as unsigned, would change it and put a wrong number in the
    // message.
    if (v.is_number_unsigned()) {
        auto u = v.template get<std::uint64_t>();
        in_range = u <= std::numeric_limits<U>::max();
        shown = std::to_string(u);
        if (in_range)
            out = static_cast<U>(u);
    } else {
        auto i = v.template get<std::int64_t>();
        // The sign is tested before the cast, which would turn -1 into 18446744073709551615. A
        // signed value that is zero or more is still accepted.
        in_range = i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<U>::max();
        shown = std::to_string(i);
        if (in_range)
            out = static_cast<U>(i);
    }
    if (!in_range) {
        return refuse(at + ": the integer " + shown + " is out of range for an " +
                      std::string(type) + " integer");
    }
    return ok();
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, std::uint32_t& out) {
    return read_unsigned(v, at, out, "unsigned 32-bit");
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, std::uint8_t& out) {
    return read_unsigned(v, at, out, "unsigned 8-bit");
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, std::string& out) {
    if (!v.is_string())
        return wrong_kind(v, at, "a string");
    out = v.template get<std::string>();
    return ok();
}

// Elements are collected in a local list that is moved into `out` at the end, so a bad element
// leaves `out` as it was. The refusal names the element by its zero-based index: a wrong third
// element is reported at "[2]" after the array's path.
template <class J>
Result<void> read_into(const J& v, const std::string& at, std::vector<std::string>& out) {
    if (!v.is_array())
        return wrong_kind(v, at, "an array of strings");
    std::vector<std::string> list;
    list.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto& e = v[i];
        if (!e.is_string())
            return wrong_kind(e, at + "[" + std::to_string(i) + "]", "a string");
        list.push_back(e.template get<std::string>());
    }
    out = std::move(list);
    return ok();
}

// Names of each enumeration in code order.
constexpr std::array<std::string_view, 4> kResizeModeNames = {"width", "height", "long", "box"};
// In these tables the position is the enumerator's code: read_enum casts the index to the
// enumeration and to_name indexes with the code. Reordering or inserting names must go together
// with the enumeration, or names and values drift apart without a compile error.
constexpr std::array<std::string_view, 2> kLogoKindNames = {"image", "text"};
constexpr std::array<std::string_view, 2> kColorModeNames = {"srgb", "keep"};
// Built at compile time from kFormats, so output format names are kept in that one table. Its rows
// must stand in the order of the OutFormat codes, because the row index is used as the code.
constexpr auto kOutFormatNames = [] {
    std::array<std::string_view, kFormats.size()> names{};
    for (std::size_t i = 0; i < kFormats.size(); ++i)
        names[i] = kFormats[i].name;
    return names;
}();

// Accepts the bare name or an object whose single key is the name and whose value is null, so
// "box" and {"box": null} both give ResizeMode code 3. The comparison is exact, including letter
// case, and an unknown name is answered with the list of valid ones.
template <class J, class E, std::size_t N>
Result<void> read_enum(const J& v, const std::string& at, E& out,
                       const std::array<std::string_view, N>& names, std::string_view type) {
    std::string name;
    if (v.is_string()) {
        // The size is already known to be one when begin() is used below, since the conditions are
        // evaluated from left to right; an empty object has no first member to look at.
        name = v.template get<std::string>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = v.begin().key();
    } else {
        return wrong_kind(v, at,
                          "a " + std::string(type) +
                              " given as a string or as an object with one member set to null");
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            out = static_cast<E>(i);
            return ok();
        }
    }
    return refuse(at + ": unknown " + std::string(type) + " " + in_quotes(name) +
                  "; the names are " + joined(names));
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, ResizeMode& out) {
    return read_enum(v, at, out, kResizeModeNames, "ResizeMode");
}
template <class J>
Result<void> read_into(const J& v, const std::string& at, LogoKind& out) {
    return read_enum(v, at, out, kLogoKindNames, "LogoKind");
}
template <class J>
Result<void> read_into(const J& v, const std::string& at, ColorMode& out) {
    return read_enum(v, at, out, kColorModeNames, "ColorMode");
}
template <class J>
Result<void> read_into(const J& v, const std::string& at, OutFormat& out) {
    return read_enum(v, at, out, kOutFormatNames, "OutFormat");
}

// Reads a record given as an object (every key required, no other key) or as an array of its
// member values in declaration order. `member(i, value, at)` reads member i.
template <class J, std::size_t N, class F>
Result<void> read_record(const J& v, const std::string& at, std::string_view record,
                         const std::array<std::string_view, N>& keys, F&& member) {
    // The array form carries no names, so the length must be exactly N and the meaning of each
    // value rests on its position alone. For a Crop, [true, 800, 600, 0.5, 0.5] fills on, w, h, fx
    // and fy in that order.
    if (v.is_array()) {
        if (v.size() != N) {
            return refuse(at + ": found an array of " + std::to_string(v.size()) +
                          " values, wanted " + std::to_string(N) + " for the " +
                          std::string(record) + " record");
        }
        for (std::size_t i = 0; i < N; ++i)
            MI_TRY(member(i, v[i], at + "[" + std::to_string(i) + "]"));
        return ok();
    }
    if (!v.is_object()) {
        return wrong_kind(v, at, "the " + std::string(record) + " record (an object or an array)");
    }
    // Marks which keys have been read, so that the last loop can tell an absent key from a present
    // one.
    std::array<bool, N> seen{};
    // Members are read in the order the JSON value iterates and the first refusal ends the loop.
    // With OrderedJson that is text order, with Json it is order by name, so the two can report
    // different members when several are wrong.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        // N is no valid index and stands for "not found"; `member` is called only with indices
        // below N.
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (keys[i] == key)
                index = i;
        }
        if (index == N) {
            return refuse(at + ": unknown key " + in_quotes(key) + "; the keys of " +
                          std::string(record) + " are " + joined(keys));
        }
        // The key extends the path, so a problem inside "crop" under "opts" is reported as
        // "opts.crop" and whatever follows it.
        MI_TRY(member(index, it.value(), at + "." + key));
        seen[index] = true;
    }
    // Runs only after every present member has been read, so a bad value or an unknown key is
    // reported ahead of a missing one. Of several missing keys, the first in declaration order is
    // named.
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i])
            return refuse(at + ": missing key " + in_quotes(keys[i]));
    }
    return ok();
}

// The index of a key here is also the case number in the matching read_into switch and the
// position in the array form. A new or moved key therefore needs the same change in the switch,
// and to_json must write it too, because the reader refuses a record that lacks any listed key.
constexpr std::array<std::string_view, 8> kOptsKeys = {"order",  "orient", "crop", "resize",
                                                       "adjust", "logo",   "meta", "out"};
constexpr std::array<std::string_view, 1> kOrientKeys = {"on"};
constexpr std::array<std::string_view, 5> kCropKeys = {"on", "w", "h", "fx", "fy"};
constexpr std::array<std::string_view, 7> kResizeKeys = {"on",  "mode", "w",      "h",
                                                         "pad", "bg",   "enlarge"};
constexpr std::array<std::string_view, 5> kAdjustKeys = {"on", "brightness", "contrast",
                                                         "saturation", "sharpen"};
constexpr std::array<std::string_view, 11> kLogoKeys = {
    "on", "kind", "path", "text", "font", "color", "pos", "size", "opacity", "margin", "tile"};
constexpr std::array<std::string_view, 2> kMetaKeys = {"on", "color"};
constexpr std::array<std::string_view, 8> kOutKeys = {"format", "quality", "limitOn", "limitKb",
                                                      "shrink", "bg",      "name",    "slug"};

template <class J>
Result<void> read_into(const J& v, const std::string& at, Orient& out) {
    // There is one key, so the index can only be 0 and the lambda ignores it.
    return read_record(
        v, at, "Orient", kOrientKeys,
        [&](std::size_t, const J& m, const std::string& p) { return read_into(m, p, out.on); });
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, Crop& out) {
    // The last member sits under `default` so that every path returns a value; read_record passes
    // only indices 0 to 4 here. The later records follow the same pattern, so a key added at the
    // end needs a case of its own for the member that was last before.
    return read_record(v, at, "Crop", kCropKeys,
                       [&](std::size_t i, const J& m, const std::string& p) -> Result<void> {
                           switch (i) {
                               case 0:
                                   return read_into(m, p, out.on);
                               case 1:
                                   return read_into(m, p, out.w);
                               case 2:
                                   return read_into(m, p, out.h);
                               case 3:
                                   return read_into(m, p, out.fx);
                               default:
                                   return read_into(m, p, out.fy);
                           }
                       });
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, Resize& out) {
    return read_record(v, at, "Resize", kResizeKeys,
                       [&](std::size_t i, const J& m, const std::string& p) -> Result<void> {
                           switch (i) {
                               case 0:
                                   return read_into(m, p, out.on);
                               case 1:
                                   return read_into(m, p, out.mode);
                               case 2:
                                   return read_into(m, p, out.w);
                               case 3:
                                   return read_into(m, p, out.h);
                               case 4:
                                   return read_into(m, p, out.pad);
                               case 5:
                                   return read_into(m, p, out.bg);
                               default:
                                   return read_into(m, p, out.enlarge);
                           }
                       });
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, Adjust& out) {
    return read_record(v, at, "Adjust", kAdjustKeys,
                       [&](std::size_t i, const J& m, const std::string& p) -> Result<void> {
                           switch (i) {
                               case 0:
                                   return read_into(m, p, out.on);
                               case 1:
                                   return read_into(m, p, out.brightness);
                               case 2:
                                   return read_into(m, p, out.contrast);
                               case 3:
                                   return read_into(m, p, out.saturation);
                               default:
                                   return read_into(m, p, out.sharpen);
                           }
                       });
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, Logo& out) {
    // The case numbers follow kLogoKeys. Swapping two cases of the same type would still compile
    // and would quietly exchange their values.
    return read_record(v, at, "Logo", kLogoKeys,
                       [&](std::size_t i, const J& m, const std::string& p) -> Result<void> {
                           switch (i) {
                               case 0:
                                   return read_into(m, p, out.on);
                               case 1:
                                   return read_into(m, p, out.kind);
                               case 2:
                                   return read_into(m, p, out.path);
                               case 3:
                                   return read_into(m, p, out.text);
                               case 4:
                                   return read_into(m, p, out.font);
                               case 5:
                                   return read_into(m, p, out.color);
                               case 6:
                                   return read_into(m, p, out.pos);
                               case 7:
                                   return read_into(m, p, out.size);
                               case 8:
                                   return read_into(m, p, out.opacity);
                               case 9:
                                   return read_into(m, p, out.margin);
                               default:
                                   return read_into(m, p, out.tile);
                           }
                       });
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, Meta& out) {
    return read_record(v, at, "Meta", kMetaKeys,
                       [&](std::size_t i, const J& m, const std::string& p) -> Result<void> {
                           if (i == 0)
                               return read_into(m, p, out.on);
                           return read_into(m, p, out.color);
                       });
}

template <class J>
Result<void> read_into(const J& v, const std::string& at, Out& out) {
    return read_record(v, at, "Out", kOutKeys,
                       [&](std::size_t i, const J& m, const std::string& p) -> Result<void> {
                           switch (i) {
                               case 0:
                                   return read_into(m, p, out.format);
                               case 1:
                                   return read_into(m, p, out.quality);
                               case 2:
                                   return read_into(m, p, out.limitOn);
                               case 3:
                                   return read_into(m, p, out.limitKb);
                               case 4:
                                   return read_into(m, p, out.shrink);
                               case 5:
                                   return read_into(m, p, out.bg);
                               case 6:
                                   return read_into(m, p, out.name);
                               default:
                                   return read_into(m, p, out.slug);
                           }
                       });
}

// Starts the path with "opts", the prefix that locate expects. The template serves both JSON
// types, so they share one set of rules. Nothing half-filled gets out: after a refusal the caller
// receives the error and the local record is dropped.
template <class J>
Result<Opts> read_any(const J& v) {
    Opts out;
    MI_TRY(read_record(v, "opts", "Opts", kOptsKeys,
                       [&](std::size_t i, const J& m, const std::string& p) -> Result<void> {
                           switch (i) {
                               case 0:
                                   return read_into(m, p, out.order);
                               case 1:
                                   return read_into(m, p, out.orient);
                               case 2:
                                   return read_into(m, p, out.crop);
                               case 3:
                                   return read_into(m, p, out.resize);
                               case 4:
                                   return read_into(m, p, out.adjust);
                               case 5:
                                   return read_into(m, p, out.logo);
                               case 6:
                                   return read_into(m, p, out.meta);
                               default:
                                   return read_into(m, p, out.out);
                           }
                       }));
    return out;
}

// Builds the record as JSON; `f32` turns each 32-bit float into the double to store.
template <class J, class F32>
J to_json(const Opts& o, F32 f32) {
    // Insertion order decides the output order for OrderedJson, so the assignments follow the key
    // arrays. Json sorts its members by name and ignores it.
    J j = J::object();
    j["order"] = o.order;
    j["orient"] = J::object();
    j["orient"]["on"] = o.orient.on;

    J crop = J::object();
    crop["on"] = o.crop.on;
    crop["w"] = o.crop.w;
    crop["h"] = o.crop.h;
    // fx and fy are stored directly, without `f32`; only members held as 32-bit floats go through
    // it.
    crop["fx"] = o.crop.fx;
    crop["fy"] = o.crop.fy;
    j["crop"] = std::move(crop);

    J resize = J::object();
    resize["on"] = o.resize.on;
    // Enumerations are written as their bare names, the first of the two forms that read_enum
    // accepts.
    resize["mode"] = to_name(o.resize.mode);
    resize["w"] = o.resize.w;
    resize["h"] = o.resize.h;
    resize["pad"] = o.resize.pad;
    resize["bg"] = o.resize.bg;
    resize["enlarge"] = o.resize.enlarge;
    j["resize"] = std::move(resize);

    J adjust = J::object();
    adjust["on"] = o.adjust.on;
    adjust["brightness"] = f32(o.adjust.brightness);
    adjust["contrast"] = f32(o.adjust.contrast);
    adjust["saturation"] = f32(o.adjust.saturation);
    adjust["sharpen"] = f32(o.adjust.sharpen);
    j["adjust"] = std::move(adjust);

    J logo = J::object();
    logo["on"] = o.logo.on;
    logo["kind"] = to_name(o.logo.kind);
    logo["path"] = o.logo.path;
    logo["text"] = o.logo.text;
    logo["font"] = o.logo.font;
    logo["color"] = o.logo.color;
    logo["pos"] = o.logo.pos;
    logo["size"] = f32(o.logo.size);
    logo["opacity"] = f32(o.logo.opacity);
    logo["margin"] = f32(o.logo.margin);
    logo["tile"] = o.logo.tile;
    j["logo"] = std::move(logo);

    J meta = J::object();
    meta["on"] = o.meta.on;
    meta["color"] = to_name(o.meta.color);
    j["meta"] = std::move(meta);

    J out = J::object();
    out["format"] = to_name(o.out.format);
    out["quality"] = o.out.quality;
    out["limitOn"] = o.out.limitOn;
    out["limitKb"] = o.out.limitKb;
    out["shrink"] = o.out.shrink;
    out["bg"] = o.out.bg;
    out["name"] = o.out.name;
    out["slug"] = o.out.slug;
    j["out"] = std::move(out);
    return j;
}

// Finding where a refused value stands in text that has already parsed as JSON, so messages
// about text can give its line and column. `path` is what the messages start with: "opts",
// then ".key" for object members and "[i]" for array elements.

std::size_t skip_ws(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r'))
        ++i;
    return i;
}

// Expects `i` on the opening quote and returns the offset just past the closing one, or the text
// size when there is none. The character after a backslash is stepped over, so an escaped quote
// does not end the string: for "a\"b" starting at 0 the result is 6.
std::size_t skip_string(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') {
            ++i;
        } else if (t[i] == '"') {
            return i + 1;
        }
    }
    return t.size();
}

// Returns the offset just past the value that starts at or after `i`, without decoding it. It
// relies on the text having parsed already and does not check that brackets match in kind.
std::size_t skip_value(std::string_view t, std::size_t i) {
    i = skip_ws(t, i);
    if (i >= t.size())
        return i;
    if (t[i] == '"')
        return skip_string(t, i);
    if (t[i] == '{' || t[i] == '[') {
        // Both bracket kinds share one counter and strings are jumped over whole, so a bracket
        // inside a string is not counted. For [1,{"a":"]"}] the depth goes 1, 2, 1, 0 and the
        // result is 13.
        std::size_t depth = 0;
        while (i < t.size()) {
            char c = t[i];
            if (c == '"') {
                i = skip_string(t, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return i;
    }
    // Numbers, true, false and null have no closing mark, so they run up to the next separator,
    // closing bracket or white space.
    while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && t[i] != ' ' &&
           t[i] != '\t' && t[i] != '\n' && t[i] != '\r') {
        ++i;
    }
    return i;
}

// Offset of the member `key` of the object at `i`, or of its element `index` when it is an array.
std::optional<std::size_t> step_into(std::string_view t, std::size_t i, const std::string* key,
                                     std::size_t index) {
    // A non-null `key` asks for an object member and a null one for the array element `index`. The
    // result is the offset of the value itself, not of its key: in {"on": 5} the key "on" gives 7.
    // A container of the other kind gives nothing.
    i = skip_ws(t, i);
    if (i >= t.size())
        return std::nullopt;
    char open = t[i];
    if ((key != nullptr && open != '{') || (key == nullptr && open != '['))
        return std::nullopt;
    ++i;
    for (std::size_t k = 0;; ++k) {
        i = skip_ws(t, i);
        if (i >= t.size() || t[i] == '}' || t[i] == ']')
            return std::nullopt;
        if (key != nullptr) {
            std::size_t end = skip_string(t, i);
            auto name = parse_json(t.substr(i, end - i), kOptsReadError);
            i = skip_ws(t, end);
            if (i >= t.size() || t[i] != ':')
                return std::nullopt;
            i = skip_ws(t, i + 1);
            if (name.has_value() && name->is_string() &&
                name->get_ref<const std::string&>() == *key) {
                return i;
            }
        } else if (k == index) {
            return i;
        }
        // Not the wanted entry: step over its value and go on only after a comma. Anything else
        // means the container ended without a match.
        i = skip_ws(t, skip_value(t, i));
        if (i >= t.size() || t[i] != ',')
            return std::nullopt;
        ++i;
    }
}

// Follows the path one step at a time, moving `at` from a container to the value inside it. For
// "opts.resize.w" it first finds "resize" in the outermost object and then "w" inside that value.
// A bare "opts" gives the start of the outermost value.
std::optional<std::size_t> locate(std::string_view t, std::string_view path) {
    if (!path.starts_with("opts"))
        return std::nullopt;
    path.remove_prefix(4);
    std::size_t at = skip_ws(t, 0);
    while (!path.empty()) {
        std::optional<std::size_t> next;
        if (path.front() == '.') {
            // The search starts at 1 to pass over the step's own leading dot. In ".resize.w" it
            // stops at 7, which gives the six-letter key "resize" and leaves ".w"; with no further
            // mark the key is the rest of the path.
            std::size_t end = path.find_first_of(".[", 1);
            std::string key(path.substr(1, end == std::string_view::npos ? end : end - 1));
            next = step_into(t, at, &key, 0);
            path.remove_prefix(end == std::string_view::npos ? path.size() : end);
        } else if (path.front() == '[') {
            std::size_t end = path.find(']');
            if (end == std::string_view::npos)
                return std::nullopt;
            std::size_t index = 0;
            // The digits were written by std::to_string in the readers, so no other character is
            // expected: "12" builds up as 1, then 1 * 10 + 2.
            for (char c : path.substr(1, end - 1))
                index = index * 10 + static_cast<std::size_t>(c - '0');
            next = step_into(t, at, nullptr, index);
            path.remove_prefix(end + 1);
        } else {
            return std::nullopt;
        }
        if (!next)
            return std::nullopt;
        at = *next;
    }
    return at;
}

}  // namespace

Result<Opts> read_opts(const Json& value) {
    return read_any(value);
}
Result<Opts> read_opts(const OrderedJson& value) {
    return read_any(value);
}

// The nesting check comes first, so text that is too deep is refused before a value tree is built
// from it. Parse errors are handed on as they are; only refusals by the record readers get a
// position added here.
Result<Opts> read_opts_text(std::string_view text) {
    if (!json_nesting_within(text, kMaxJsonNesting)) {
        return refuse("the text nests deeper than " + std::to_string(kMaxJsonNesting) + " levels");
    }
    // OrderedJson keeps the members in text order, so of several bad values the one that stands
    // first in the text is reported.
    MI_ASSIGN_OR_RETURN(OrderedJson parsed, parse_json_strict(text, kOptsReadError));
    auto read = read_any(parsed);
    if (read.has_value() || read.error().args.empty())
        return read;
    // Every message starts with the path of the value it is about.
    std::string message = read.error().args.front();
    // The path contains only keys from the key arrays and numeric indices, none of which has a
    // colon, so the first colon is the end of the path. For an unknown or missing key the path is
    // that of the enclosing record, and the position is where that record begins.
    auto where = locate(text, std::string_view(message).substr(0, message.find(':')));
    // The position is an extra: when the value cannot be found again, the original error is
    // returned without it.
    if (!where)
        return read;
    return refuse(line_and_column(text, *where) + ": " + message);
}

// float32_for_json picks the double to store, so that 0.1f prints as 0.1 and not with the digits
// of its widened value.
OrderedJson opts_to_ordered_json(const Opts& opts) {
    return to_json<OrderedJson>(opts, [](float f) { return float32_for_json(f); });
}

// The plain cast keeps the exact value of the float, so 0.1f is stored as about 0.10000000149.
Json opts_to_json(const Opts& opts) {
    return to_json<Json>(opts, [](float f) { return static_cast<double>(f); });
}

std::string opts_to_text(const Opts& opts) {
    return dump_pretty(opts_to_ordered_json(opts));
}

// The remainder keeps the index inside the table for a code outside the enumeration: code 5 gives
// index 1 and so "height", instead of a read past the end. A returned name is therefore no proof
// that the code was valid. The other to_name overloads work the same way.
std::string_view to_name(ResizeMode mode) {
    return kResizeModeNames[static_cast<std::size_t>(mode) % kResizeModeNames.size()];
}
std::string_view to_name(LogoKind kind) {
    return kLogoKindNames[static_cast<std::size_t>(kind) % kLogoKindNames.size()];
}
std::string_view to_name(ColorMode mode) {
    return kColorModeNames[static_cast<std::size_t>(mode) % kColorModeNames.size()];
}
std::string_view to_name(OutFormat format) {
    return kOutFormatNames[static_cast<std::size_t>(format) % kOutFormatNames.size()];
}

// One pass over the text with a depth counter, stopping at the first bracket that goes too deep.
// `limit` itself is allowed: with a limit of 2, [[1]] passes and [[[1]]] is refused at its third
// bracket.
bool json_nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string and let the
                // brackets after it be counted.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The depth test keeps a stray closing bracket from wrapping the unsigned counter
            // below zero to a huge value, which would make the next opening bracket miscount.
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace mirvo::opts
