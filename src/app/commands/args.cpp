/*
 * Reads the JSON arguments of one command call into typed values and builds the full error text
 * when one does not fit. The public readers share one path: find settles whether the key is there,
 * then the reader checks the JSON type and range, and the first failure ends the read. Error texts
 * travel as the first argument of a kArgError, and rejection_text takes them out again at the end.
 * The pointers passed around point into the caller's JSON, so nothing is copied until a value has
 * passed its checks.
 */
#include "app/commands/args.h"

#include <limits>
#include <utility>

#include "app/opts/opts_json.h"

namespace mirvo::commands {
namespace {

constexpr std::string_view kIdWanted = "an image id (a whole number from 0 to 4294967295)";
constexpr std::string_view kCountWanted = "a whole number of 0 or more";

// Only numbers and booleans are quoted with their value; for strings, arrays and objects the kind
// alone is given, so a large argument does not end up in the message.
std::string found(const Json& v) {
    std::string s = "found " + json_kind_name(v);
    if (v.is_number() || v.is_boolean())
        s += " " + v.dump();
    return s;
}

// A whole number written without fraction or exponent, within [0, max].
std::optional<std::uint64_t> whole_number(const Json& v, std::uint64_t max) {
    // The unsigned form is tested first because is_number_integer is true for it as well: read as
    // int64, 9223372036854775808 would turn negative and be refused.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= max)
            return n;
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        // The sign test must come before the cast: -1 would become 18446744073709551615, which
        // passes when max is the uint64 limit, as in count. Values such as 3.0 or 1e3 are stored
        // as floating point and match neither branch.
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max)
            return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<batch::DestMode> mode_named(std::string_view name) {
    if (name == "sub")
        return batch::DestMode::Sub;
    if (name == "folder")
        return batch::DestMode::Folder;
    if (name == "overwrite")
        return batch::DestMode::Overwrite;
    return std::nullopt;
}

// The destination's fields, or what is wrong with them.
Result<batch::Dest> read_dest(const Json& v) {
    // Both accepted forms are reduced to these three pointers into v, so the type checks below
    // exist once.
    const Json* mode = nullptr;
    const Json* sub = nullptr;
    const Json* folder = nullptr;
    if (v.is_array()) {
        if (v.size() != 3)
            return fail(kArgError, "an array destination has " + std::to_string(v.size()) +
                                       " elements, wanted 3 (mode, sub, folder)");
        mode = &v[0];
        sub = &v[1];
        folder = &v[2];
    } else if (v.is_object()) {
        // Presence is checked before the lookups below, since operator[] on a const object must
        // not be given a missing key. The first absent name is reported, so {} complains about
        // mode.
        for (const char* key : {"mode", "sub", "folder"}) {
            auto it = v.find(key);
            if (it == v.end())
                return fail(kArgError, std::string("missing field `") + key + "`");
        }
        mode = &v["mode"];
        sub = &v["sub"];
        folder = &v["folder"];
    } else {
        return fail(kArgError, found(v) + ", wanted a destination object");
    }

    std::optional<batch::DestMode> m;
    if (mode->is_string()) {
        m = mode_named(mode->get_ref<const std::string&>());
        if (!m)
            return fail(kArgError, "unknown mode \"" + mode->get<std::string>() +
                                       "\", wanted sub, folder or overwrite");
    } else if (mode->is_object() && mode->size() == 1 && mode->begin().value().is_null()) {
        // {"folder": null} reads as Folder, while {"folder": null, "sub": null} has two members
        // and ends in the error below.
        m = mode_named(mode->begin().key());
        if (!m)
            return fail(kArgError, "unknown mode \"" + mode->begin().key() +
                                       "\", wanted sub, folder or overwrite");
    } else {
        return fail(kArgError, "field `mode`: " + found(*mode) + ", wanted a mode name");
    }
    // Both strings are required whatever the mode is, overwrite included; empty ones pass here.
    if (!sub->is_string())
        return fail(kArgError, "field `sub`: " + found(*sub) + ", wanted a string");
    if (!folder->is_string())
        return fail(kArgError, "field `folder`: " + found(*folder) + ", wanted a string");
    return batch::Dest{*m, sub->get<std::string>(), folder->get<std::string>()};
}

}  // namespace

// The command name is copied but the JSON is held by reference, so it must outlive this object.
Args::Args(std::string_view command, const Json& args, bool bytes_payload)
    : command_(command), args_(args), bytes_payload_(bytes_payload) {}

Unexpected Args::invalid(std::string_view key, std::string_view why) const {
    return fail(kArgError, "invalid args `" + std::string(key) + "` for command `" + command_ +
                               "`: " + std::string(why));
}

Result<const Json*> Args::find(std::string_view key, bool nullable) const {
    // Tested before anything else, so a bytes payload fails even for a key that may be absent.
    if (bytes_payload_) {
        return fail(kArgError, "command " + command_ + " expected a value for key " +
                                   std::string(key) + " but the IPC call used a bytes payload");
    }
    // Without this test, a lookup in an array or a string would find nothing and pass for a
    // missing key, or for an absent value when nullable.
    if (!args_.is_object())
        return invalid(key, "the arguments are " + json_kind_name(args_) + ", not an object");
    auto it = args_.find(key);
    // Null under a key that is not nullable is returned as a value: text then reports it as the
    // wrong type, and any hands it on.
    if (it == args_.end() || (nullable && it->is_null())) {
        if (nullable)
            return static_cast<const Json*>(nullptr);
        return fail(kArgError, "command " + command_ + " missing required key " + std::string(key));
    }
    return &*it;
}

Result<std::uint32_t> Args::id(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, false));
    // This limit keeps the cast below from cutting bits off: 4294967296 is refused instead of
    // becoming id 0.
    auto n = whole_number(*v, std::numeric_limits<std::uint32_t>::max());
    if (!n)
        return invalid(key, found(*v) + ", wanted " + std::string(kIdWanted));
    return static_cast<std::uint32_t>(*n);
}

Result<std::optional<std::uint32_t>> Args::id_or_null(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, true));
    if (v == nullptr)
        return std::optional<std::uint32_t>();
    auto n = whole_number(*v, std::numeric_limits<std::uint32_t>::max());
    if (!n)
        return invalid(key, found(*v) + ", wanted null or " + std::string(kIdWanted));
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

Result<std::uint64_t> Args::count(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, false));
    auto n = whole_number(*v, std::numeric_limits<std::uint64_t>::max());
    if (!n)
        return invalid(key, found(*v) + ", wanted " + std::string(kCountWanted));
    return *n;
}

Result<std::string> Args::text(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, false));
    if (!v->is_string())
        return invalid(key, found(*v) + ", wanted a string");
    return v->get<std::string>();
}

Result<std::optional<std::string>> Args::text_or_null(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, true));
    if (v == nullptr)
        return std::optional<std::string>();
    if (!v->is_string())
        return invalid(key, found(*v) + ", wanted a string or null");
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, false));
    if (!v->is_array())
        return invalid(key, found(*v) + ", wanted an array of strings");
    std::vector<std::string> out;
    out.reserve(v->size());
    // The first bad element fails the whole call, with its index counted from 0: ["a", 5] is
    // reported at element 1. An empty array gives an empty list.
    for (std::size_t i = 0; i < v->size(); ++i) {
        const Json& e = (*v)[i];
        if (!e.is_string())
            return invalid(key,
                           "element " + std::to_string(i) + ": " + found(e) + ", wanted a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Order and duplicates are kept as sent.
Result<std::vector<std::uint32_t>> Args::ids(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, false));
    if (!v->is_array())
        return invalid(key, found(*v) + ", wanted an array of image ids");
    std::vector<std::uint32_t> out;
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        const Json& e = (*v)[i];
        auto n = whole_number(e, std::numeric_limits<std::uint32_t>::max());
        if (!n)
            return invalid(key, "element " + std::to_string(i) + ": " + found(e) + ", wanted " +
                                    std::string(kIdWanted));
        out.push_back(static_cast<std::uint32_t>(*n));
    }
    return out;
}

Result<opts::Opts> Args::opts(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, false));
    auto read = opts::read_opts(*v);
    if (!read.has_value()) {
        const Error& e = read.error();
        // The options reader may fail with a bare message key, so the key stands in when there is
        // no argument to take.
        return invalid(key, e.args.empty() ? e.key : e.args.front());
    }
    return std::move(read).value();
}

Result<batch::Dest> Args::dest(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, false));
    auto read = read_dest(*v);
    if (!read.has_value())
        return invalid(key, read.error().args.front());
    // front() above relies on read_dest giving each of its errors a text; a new failure there must
    // do the same.
    return std::move(read).value();
}

Result<Json> Args::any(std::string_view key) const {
    MI_ASSIGN_OR_RETURN(const Json* v, find(key, false));
    return *v;
}

std::string rejection_text(const Error& error) {
    // An argument error without a text falls through to the wire form, as front() needs at least
    // one element.
    if (error.key == kArgError && !error.args.empty())
        return error.args.front();
    return error.wire();
}

}  // namespace mirvo::commands
