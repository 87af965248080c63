/*
 * Keeps the user's presets in one JSON array on disk and answers listing, lookup and saving over
 * them together with the built-in ones. A change loads the array into a list of elements, edits
 * that list in memory and writes the whole file again; saving and removing hold store_lock()
 * across all three steps. Array elements that do not make a usable preset travel along as raw
 * JSON, invisible to lookups but written back in their place.
 */
#include "app/opts/preset_store.h"

#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "app/opts/validate.h"
#include "base/data_dir.h"
#include "base/file_io.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::opts {
namespace {

// The UTF-8 byte order mark; load_elements refuses a store that begins with it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// A hand-edited store may nest deeper than any record does; beyond this it counts as damaged,
// which also keeps the recursive printer of kept elements far from the stack's end.
constexpr std::size_t kMaxStoreNesting = 512;

// Serialises every read-modify-write of presets.json. Listing and lookup go without it: the
// file is only ever replaced whole by a rename.
std::mutex& store_lock() {
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static std::mutex lock;
    return lock;
}

// One array element of presets.json: a usable preset, or an element that could not be read or
// failed the options check, kept as it stands so that a rewrite does not lose it.
struct Element {
    // When set, this is what gets written and `raw` is not looked at; when empty, `raw` holds the
    // element.
    std::optional<Preset> preset;
    OrderedJson raw;
};

// Accepts an object with members id, name and opts, or a three-item array in that order, such as
// ["u17", "Shop", {...}]. A missing member, an id or name that is not a string, or options that
// fail reading or validation give nothing. An array-shaped preset turns into an object at the next
// rewrite, because preset_json writes just that shape.
std::optional<Preset> to_preset(const OrderedJson& e) {
    const OrderedJson* id = nullptr;
    const OrderedJson* name = nullptr;
    const OrderedJson* opts = nullptr;
    if (e.is_object()) {
        auto find = [&](const char* key) -> const OrderedJson* {
            auto it = e.find(key);
            return it == e.end() ? nullptr : &*it;
        };
        id = find("id");
        name = find("name");
        opts = find("opts");
    } else if (e.is_array() && e.size() == 3) {
        id = &e[0];
        name = &e[1];
        opts = &e[2];
    }
    if (id == nullptr || name == nullptr || opts == nullptr)
        return std::nullopt;
    if (!id->is_string() || !name->is_string())
        return std::nullopt;
    auto read = read_opts(*opts);
    if (!read.has_value() || !validate_opts(*read).has_value())
        return std::nullopt;
    return Preset{id->get<std::string>(), name->get<std::string>(), std::move(read).value()};
}

// An absent file gives an empty list, so the first save can create it. Other read errors are
// passed on, which stops a writer before it replaces a store it could not read.
Result<std::vector<Element>> load_elements() {
    // Opened without blocking and used only when it is a regular file: a FIFO in its place
    // counts as an unreadable store instead of stopping the program.
    auto bytes = read_file(presets_file_path());
    std::vector<Element> elements;
    if (!bytes.has_value()) {
        if (bytes.error().key == kImgErrNotFound)
            return elements;
        return fail(std::move(bytes).error());
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Nesting is measured on the text before any parsing, so a too deep store never becomes a JSON
    // value.
    if (text.starts_with(kBom) || !json_nesting_within(text, kMaxStoreNesting)) {
        return fail(kImgErrPresetsFile);
    }
    // A repeated key inside an object does not by itself make the whole store unreadable.
    auto parsed =
        parse_json_strict(text, kImgErrPresetsFile,
                          JsonStrictness{.refuse_bom = true, .refuse_duplicate_keys = false});
    // A top level that is not an array fails the whole load, whereas a bad element inside the
    // array costs only itself.
    if (!parsed.has_value() || !parsed->is_array())
        return fail(kImgErrPresetsFile);
    elements.reserve(parsed->size());
    for (auto& e : *parsed) {
        auto preset = to_preset(e);
        if (preset) {
            elements.push_back({std::move(preset), {}});
        } else {
            // to_preset took `e` by const reference, so it is still complete and can be moved
            // here.
            elements.push_back({std::nullopt, std::move(e)});
        }
    }
    return elements;
}

// The ordered JSON type keeps insertion order, so these assignments fix the member order in the
// file.
OrderedJson preset_json(const Preset& p) {
    OrderedJson j = OrderedJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["opts"] = opts_to_ordered_json(p.opts);
    return j;
}

Result<void> write_elements(const std::vector<Element>& elements) {
    OrderedJson list = OrderedJson::array();
    for (const auto& e : elements)
        list.push_back(e.preset ? preset_json(*e.preset) : e.raw);
    std::filesystem::path target = presets_file_path();
    // A folder that cannot be created is not reported here; the write that follows fails instead.
    std::error_code ignored;
    std::filesystem::create_directories(target.parent_path(), ignored);
    return atomic_write(target, dump_pretty(list));
}

// The id a stored element carries, if it has one, so new ids can avoid it.
std::optional<std::string> element_id(const Element& e) {
    if (e.preset)
        return e.preset->id;
    // An unusable element still reserves its id: {"id": "u5", "name": 3} is no preset, yet "u5" is
    // returned. For an array the first item counts, as in to_preset.
    const OrderedJson* id = nullptr;
    if (e.raw.is_object() && e.raw.contains("id"))
        id = &e.raw["id"];
    if (e.raw.is_array() && !e.raw.empty())
        id = &e.raw[0];
    if (id != nullptr && id->is_string())
        return id->get<std::string>();
    return std::nullopt;
}

// "u" and the current microseconds, raised until no stored element carries it.
std::string new_id(const std::vector<Element>& elements) {
    std::set<std::string> taken;
    for (const auto& e : elements) {
        if (auto id = element_id(e))
            taken.insert(std::move(*id));
    }
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // The clock alone is not unique, since it can be set back or read twice in one microsecond.
    // With "u100" and "u101" stored and the clock at 100, the result is "u102".
    for (;;) {
        std::string id = "u" + std::to_string(micros);
        if (!taken.contains(id))
            return id;
        ++micros;
    }
}

// Expects text already passed through to_lower_full; otherwise capitals would never match.
bool is_builtin_name(const std::string& lowered) {
    for (const auto& b : builtin_presets()) {
        if (to_lower_full(b.name) == lowered || to_lower_full(b.name_en) == lowered)
            return true;
    }
    return false;
}

// True when `candidate` would be found among the built-ins or these stored presets.
bool name_taken(const std::string& candidate, const std::vector<Element>& elements) {
    // Folded the same way as a query in find_preset, so a name judged free here does not lead a
    // lookup to an older preset. "BANNER" becomes "banner" and is taken by a built-in's id.
    std::string key = to_lower_full(trim_white_space(candidate));
    for (const auto& b : builtin_presets()) {
        if (b.id == key || to_lower_full(b.name) == key || to_lower_full(b.name_en) == key) {
            return true;
        }
    }
    for (const auto& e : elements) {
        if (!e.preset)
            continue;
        if (e.preset->id == candidate || to_lower_full(e.preset->name) == key)
            return true;
    }
    return false;
}

// The suffix is plain ASCII, so its byte count is also its code point count. For n = 2 it takes 4,
// leaving 76 for the base; for n = 10 it takes 5, leaving 75.
std::string with_suffix(const std::string& base, unsigned long long n) {
    std::string suffix = " (" + std::to_string(n) + ")";
    std::size_t room =
        kMaxPresetNameChars > suffix.size() ? kMaxPresetNameChars - suffix.size() : 0;
    return cut_code_points(base, room) + suffix;
}

}  // namespace

std::filesystem::path presets_file_path() {
    return app_data_dir() / "presets.json";
}

Result<std::string> clean_preset_name(std::string_view raw) {
    std::string kept;
    kept.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        char32_t cp = next_code_point(raw, i);
        // Control characters go before the trim, so white space behind one is still removed: a
        // 0x01 byte followed by " Shop" ends as "Shop".
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))
            continue;
        append_utf8(kept, cp);
    }
    std::string name = cut_code_points(trim_white_space(kept), kMaxPresetNameChars);
    if (name.empty())
        return fail(kImgErrPresetName);
    return name;
}

Json list_presets() {
    Json list = Json::array();
    for (const auto& b : builtin_presets()) {
        list.push_back(Json{{"builtin", true},
                            {"id", b.id},
                            {"name", b.name},
                            {"nameEn", b.name_en},
                            {"opts", opts_to_json(b.opts)}});
    }
    auto users = load_user_presets();
    if (!users.has_value())
        return list;
    for (const auto& p : *users) {
        list.push_back(Json{
            {"builtin", false}, {"id", p.id}, {"name", p.name}, {"opts", opts_to_json(p.opts)}});
    }
    return list;
}

std::optional<FoundPreset> find_preset(std::string_view query) {
    std::string key = to_lower_full(trim_white_space(query));
    // The list is a fresh copy that lives until the loop ends, so moving out of its entries
    // changes no later call.
    for (auto& b : builtin_presets()) {
        if (b.id == key || to_lower_full(b.name) == key || to_lower_full(b.name_en) == key) {
            return FoundPreset{std::move(b.name), std::move(b.opts)};
        }
    }
    auto users = load_user_presets();
    if (!users.has_value())
        return std::nullopt;
    for (auto& p : *users) {
        if (p.id == query || to_lower_full(p.name) == key) {
            return FoundPreset{std::move(p.name), std::move(p.opts)};
        }
    }
    return std::nullopt;
}

Result<std::string> save_preset(std::string_view name, const Opts& opts) {
    MI_TRY(validate_opts(opts));
    MI_ASSIGN_OR_RETURN(std::string clean, clean_preset_name(name));
    std::string lowered = to_lower_full(clean);
    if (is_builtin_name(lowered))
        return fail(kImgErrPresetBuiltin);

    // Held from load to write; otherwise two saves could start from the same list and the later
    // write would drop the earlier preset.
    std::lock_guard guard(store_lock());
    MI_ASSIGN_OR_RETURN(auto elements, load_elements());
    std::string id;
    for (auto& e : elements) {
        if (e.preset && to_lower_full(e.preset->name) == lowered) {
            // Only the options change: saving as "shop" over a stored "Shop" keeps the old
            // spelling and id.
            e.preset->opts = opts;
            id = e.preset->id;
            break;
        }
    }
    if (id.empty()) {
        id = new_id(elements);
        elements.push_back({Preset{id, std::move(clean), opts}, {}});
    }
    MI_TRY(write_elements(elements));
    return id;
}

Result<SavedPreset> save_new_preset(std::string_view base, const Opts& opts) {
    MI_TRY(validate_opts(opts));
    MI_ASSIGN_OR_RETURN(std::string clean, clean_preset_name(base));

    std::lock_guard guard(store_lock());
    MI_ASSIGN_OR_RETURN(auto elements, load_elements());
    std::string name = clean;
    // Each try starts from `clean`, giving "Shop", "Shop (2)", "Shop (3)" and not "Shop (2) (3)".
    // A built-in's name is not refused here but gets a number too.
    for (unsigned long long n = 2; name_taken(name, elements); ++n)
        name = with_suffix(clean, n);
    std::string id = new_id(elements);
    elements.push_back({Preset{id, name, opts}, {}});
    MI_TRY(write_elements(elements));
    return SavedPreset{std::move(id), std::move(name)};
}

Result<void> remove_preset(std::string_view id) {
    std::lock_guard guard(store_lock());
    MI_ASSIGN_OR_RETURN(auto elements, load_elements());
    // Raw elements stay even when their JSON carries this id.
    std::erase_if(elements, [&](const Element& e) { return e.preset && e.preset->id == id; });
    return write_elements(elements);
}

Result<std::vector<Preset>> load_user_presets() {
    MI_ASSIGN_OR_RETURN(auto elements, load_elements());
    std::vector<Preset> presets;
    presets.reserve(elements.size());
    for (auto& e : elements) {
        if (e.preset)
            presets.push_back(std::move(*e.preset));
    }
    return presets;
}

// The existing file is not loaded first, so raw elements in it are not carried over.
Result<void> write_user_presets(const std::vector<Preset>& presets) {
    std::vector<Element> elements;
    elements.reserve(presets.size());
    for (const auto& p : presets)
        elements.push_back({p, {}});
    return write_elements(elements);
}

std::string presets_text(const std::vector<Preset>& presets) {
    OrderedJson list = OrderedJson::array();
    for (const auto& p : presets)
        list.push_back(preset_json(p));
    return dump_pretty(list);
}

}  // namespace mirvo::opts
