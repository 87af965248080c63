#include "base/settings.h"

#include <array>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/data_dir.h"
#include "base/file_io.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/msg_keys.h"
#include "base/output_folders.h"
#include "base/text.h"

namespace mirvo {
namespace {

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kBackupName = "settings.json.bak";

constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 9> kAccents = {
    "auto", "amber", "indigo", "teal", "sapphire", "radiant", "arcane", "dire", "rose"};
constexpr std::array<std::string_view, 2> kLangs = {"vi", "en"};

// Deeper JSON is refused: copying, printing and comparing values recurse once per level, and a
// hand-made file a million levels deep would otherwise end the program at every start.
constexpr std::size_t kMaxNesting = 64;

constexpr float kFontScaleMin = 0.85f;
constexpr float kFontScaleMax = 1.3f;

// Field names in field order; the array form takes its elements in this order too.
constexpr std::array<std::string_view, 8> kFields = {
    "theme", "accent", "lang", "font_scale", "autostart", "start_hidden", "close_to_tray", "app"};

template <std::size_t N>
bool one_of(const std::string& v, const std::array<std::string_view, N>& set) {
    for (auto s : set) {
        if (v == s)
            return true;
    }
    return false;
}

// The nearest float of a double; magnitudes that round past the largest float become infinite
// instead of being undefined behaviour.
float to_f32(double d) {
    constexpr double kRoundsToInfinity = 0x1.ffffffp+127;
    if (std::isnan(d))
        return std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    if (d >= kRoundsToInfinity)
        return kInf;
    if (d <= -kRoundsToInfinity)
        return -kInf;
    return static_cast<float>(d);
}

// Reads one field's value into the record; false when the JSON type is wrong.
bool read_field(std::size_t index, const Json& v, Settings& s) {
    switch (index) {
        case 0:
        case 1:
        case 2: {
            if (!v.is_string())
                return false;
            std::string& dst = index == 0 ? s.theme : index == 1 ? s.accent : s.lang;
            dst = v.get<std::string>();
            return true;
        }
        case 3:
            if (!v.is_number())
                return false;
            s.font_scale = to_f32(v.get<double>());
            return true;
        case 4:
        case 5:
        case 6: {
            if (!v.is_boolean())
                return false;
            bool& dst = index == 4 ? s.autostart : index == 5 ? s.start_hidden : s.close_to_tray;
            dst = v.get<bool>();
            return true;
        }
        case 7:
            if (!v.is_object())
                return false;
            s.app = v;
            return true;
        default:
            return false;
    }
}

// True when no array or object inside `j` nests deeper than `limit` levels; stops descending
// as soon as the limit is passed, so the walk itself stays shallow.
bool nesting_within(const Json& j, std::size_t limit) {
    if (!j.is_structured())
        return true;
    if (limit == 0)
        return false;
    for (const auto& v : j) {
        if (!nesting_within(v, limit - 1))
            return false;
    }
    return true;
}

// Walks the text of "settings.json" without building it: whether it is well-formed JSON, nests
// no deeper than kMaxNesting and names no member of the record twice. Only the record's own
// members must be unique; inside `app` the last of repeated keys wins. Any finding ends the
// walk at once, so a text a million levels deep is never taken in.
class SettingsTextShape : public nlohmann::json_sax<Json> {
public:
    bool duplicate = false;
    bool too_deep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (open_is_object_.size() == 1 && !top_keys_.insert(k).second) {
            duplicate = true;
            return false;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool open(bool is_object) {
        open_is_object_.push_back(is_object);
        if (open_is_object_.size() > kMaxNesting) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool close() {
        if (!open_is_object_.empty())
            open_is_object_.pop_back();
        return true;
    }

    std::vector<bool> open_is_object_;
    std::set<std::string> top_keys_;
};

Json as_json(const Settings& s) {
    Json j = Json::object();
    j["theme"] = s.theme;
    j["accent"] = s.accent;
    j["lang"] = s.lang;
    j["font_scale"] = static_cast<double>(s.font_scale);
    j["autostart"] = s.autostart;
    j["start_hidden"] = s.start_hidden;
    j["close_to_tray"] = s.close_to_tray;
    j["app"] = s.app;
    return j;
}

// A generic value as a member-ordered one; its objects are already sorted, so the order stays.
// Members are appended to the ordered object's vector as they come: its own insert looks for
// the key first, member by member, which made a large `app` object cost the square of its size.
OrderedJson to_ordered(const Json& j) {
    if (j.is_object()) {
        OrderedJson out = OrderedJson::object();
        auto& members = out.get_ref<OrderedJson::object_t&>();
        members.reserve(j.size());
        for (auto it = j.begin(); it != j.end(); ++it)
            members.emplace_back(it.key(), to_ordered(it.value()));
        return out;
    }
    if (j.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& v : j)
            out.push_back(to_ordered(v));
        return out;
    }
    switch (j.type()) {
        case Json::value_t::string:
            return j.get<std::string>();
        case Json::value_t::boolean:
            return j.get<bool>();
        case Json::value_t::number_unsigned:
            return j.get<std::uint64_t>();
        case Json::value_t::number_integer:
            return j.get<std::int64_t>();
        case Json::value_t::number_float:
            return j.get<double>();
        default:
            return nullptr;
    }
}

// The process-wide record behind the settings lock, and whether the file found at start-up
// could not be read and still waits to be copied aside before it is first replaced.
//
// Two locks: `mu` guards the fields and is only ever held for a copy, so a reader never waits
// for the disk; `update_mu` is held across a whole update (read, merge, store, save, event), so
// two updates cannot both start from the same record and lose one of the changes, nor write
// the file or announce their records out of order. `update_mu` is always taken first.
struct Store {
    std::mutex update_mu;
    std::mutex mu;
    Settings current = default_settings();
    bool backup_pending = false;
};

Store& store() {
    static Store s;
    return s;
}

void put(Settings s) {
    auto& st = store();
    std::lock_guard lock(st.mu);
    st.current = std::move(s);
}

// Keeps an unreadable settings file as "settings.json.bak" before it is replaced: a copy when
// it can be read within the cap, else the file itself (too large, a FIFO, a folder) is moved
// aside. A file that is gone needs nothing.
Result<void> back_up_unreadable(const std::filesystem::path& file) {
    const std::filesystem::path bak = file.parent_path() / kBackupName;
    auto bytes = read_file_capped(file, kMaxSettingsFileBytes);
    if (bytes.has_value() && bytes->size() <= kMaxSettingsFileBytes)
        return atomic_write(bak, std::span<const std::uint8_t>(*bytes));
    if (!bytes.has_value() && bytes.error().key == kImgErrNotFound)
        return ok();
    std::error_code ec;
    std::filesystem::rename(file, bak, ec);
    if (ec)
        return fail(map_io_error(ec));
    return ok();
}

std::string describe(const Error& e, const std::filesystem::path& file) {
    return e.wire() + " (" + file.string() + ")";
}

}  // namespace

namespace {

// The work options' defaults belong to the options layer, above this one; it hands them over
// at start. Kept apart from the store, whose first record is built from them.
struct WorkDefaults {
    std::mutex mu;
    Json work = Json::object();
};

WorkDefaults& work_defaults() {
    static WorkDefaults w;
    return w;
}

}  // namespace

void set_settings_default_work(Json work) {
    auto& w = work_defaults();
    std::lock_guard lock(w.mu);
    w.work = std::move(work);
}

Json settings_default_work() {
    auto& w = work_defaults();
    std::lock_guard lock(w.mu);
    return w.work;
}

Json settings_default_app() {
    Json app = Json::object();
    app["dest"] = {{"folder", ""}, {"mode", "sub"}, {"sub", kDefaultSubfolder}};
    app["preset"] = "woo";
    app["threads"] = 0u;
    app["work"] = settings_default_work();
    return app;
}

Settings default_settings() {
    Settings s;
    s.app = settings_default_app();
    return s;
}

Settings normalize_settings(Settings s) {
    if (!one_of(s.theme, kThemes))
        s.theme = "dark";
    if (!one_of(s.accent, kAccents))
        s.accent = "auto";
    if (!one_of(s.lang, kLangs))
        s.lang = "vi";
    if (!std::isfinite(s.font_scale))
        s.font_scale = 1.0f;
    if (s.font_scale < kFontScaleMin)
        s.font_scale = kFontScaleMin;
    if (s.font_scale > kFontScaleMax)
        s.font_scale = kFontScaleMax;
    if (!s.app.is_object())
        s.app = Json::object();
    const Json defaults = settings_default_app();
    for (const auto& [key, value] : defaults.items()) {
        if (!s.app.contains(key))
            s.app[key] = value;
    }
    return s;
}

Result<Settings> settings_from_json(const Json& value) {
    Settings s = default_settings();
    if (value.is_object()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            auto it = value.find(std::string(kFields[i]));
            if (it == value.end())
                continue;
            if (!read_field(i, *it, s)) {
                return fail(kSettingsReadError,
                            std::string(kFields[i]) + " is " + json_kind_name(*it));
            }
        }
        return s;
    }
    if (value.is_array()) {
        if (value.size() > kFields.size()) {
            return fail(kSettingsReadError, std::to_string(value.size()) + " values for " +
                                                std::to_string(kFields.size()) + " fields");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!read_field(i, value[i], s)) {
                return fail(kSettingsReadError,
                            std::string(kFields[i]) + " is " + json_kind_name(value[i]));
            }
        }
        return s;
    }
    return fail(kSettingsReadError, "settings are " + json_kind_name(value));
}

Result<Settings> parse_settings_text(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return fail(kSettingsReadError, "byte-order mark");
    if (!is_valid_utf8(text))
        return fail(kSettingsReadError, "invalid UTF-8");
    // JSON text never holds a raw NUL byte, but the parser stops at one as if the text ended
    // there, so a file with NULs and anything after its value would otherwise be taken.
    if (text.find('\0') != std::string_view::npos)
        return fail(kSettingsReadError, "a NUL byte");
    SettingsTextShape shape;
    if (!Json::sax_parse(text.begin(), text.end(), &shape)) {
        if (shape.duplicate)
            return fail(kSettingsReadError, "a key given twice");
        if (shape.too_deep)
            return fail(kSettingsReadError, "nested too deeply");
        return fail(kSettingsReadError, "malformed JSON");
    }
    // The text is known to be well-formed and shallow: a plain parse builds it. (A parse with a
    // callback would look through the whole enclosing object each time a member that is an
    // object or array ends, the square of the members of a large `app`.)
    Json value = Json::parse(text.begin(), text.end(), nullptr, false, false);
    if (value.is_discarded())
        return fail(kSettingsReadError, "malformed JSON");
    return settings_from_json(value);
}

OrderedJson settings_to_json(const Settings& s) {
    OrderedJson j = OrderedJson::object();
    j["theme"] = s.theme;
    j["accent"] = s.accent;
    j["lang"] = s.lang;
    j["font_scale"] = float32_for_json(s.font_scale);
    j["autostart"] = s.autostart;
    j["start_hidden"] = s.start_hidden;
    j["close_to_tray"] = s.close_to_tray;
    j["app"] = to_ordered(s.app);
    return j;
}

std::string settings_file_form(const Settings& s) {
    return dump_pretty(settings_to_json(s));
}

std::string settings_compact_form(const Settings& s) {
    return dump_compact(settings_to_json(s));
}

Settings settings_snapshot() {
    auto& st = store();
    std::lock_guard lock(st.mu);
    return st.current;
}

std::optional<Json> settings_app_get(std::string_view key) {
    auto& st = store();
    std::lock_guard lock(st.mu);
    if (!st.current.app.is_object())
        return std::nullopt;
    auto it = st.current.app.find(std::string(key));
    if (it == st.current.app.end())
        return std::nullopt;
    return *it;
}

Settings load_settings() {
    std::lock_guard serial(store().update_mu);
    const auto file = data_path(kFileName);
    Settings loaded = default_settings();
    bool unreadable = false;
    auto bytes = read_file_capped(file, kMaxSettingsFileBytes);
    if (bytes.has_value() && bytes->size() > kMaxSettingsFileBytes) {
        unreadable = true;
    } else if (bytes.has_value()) {
        std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto parsed = parse_settings_text(text);
        if (parsed.has_value()) {
            loaded = std::move(parsed).value();
        } else {
            unreadable = true;
        }
    } else {
        unreadable = bytes.error().key != kImgErrNotFound;
    }
    loaded = normalize_settings(std::move(loaded));
    auto& st = store();
    std::lock_guard lock(st.mu);
    st.current = loaded;
    st.backup_pending = unreadable;
    return loaded;
}

namespace {

// The file form of a record; a failure of the writer is logged.
Result<std::string> file_form_logged(const Settings& s) {
    try {
        return settings_file_form(s);
    } catch (const std::exception& e) {
        write_log(kLogError, std::string("luu cai dat loi: ") + e.what());
        return fail(kImgErrIo, e.what());
    }
}

// A file form that the next start would not read (it is past the reader's cap) must never be
// written: that start would set the file aside and bring back every default.
Result<void> readable_at_start(const std::string& text) {
    if (text.size() <= kMaxSettingsFileBytes)
        return ok();
    write_log(kLogError, "luu cai dat loi: ban ghi qua lon (" + std::to_string(text.size()) +
                             " byte, toi da " + std::to_string(kMaxSettingsFileBytes) +
                             "), khong doi gi");
    return fail(kImgErrSettingsBig);
}

// Writes a file form; the caller holds the update lock.
Result<void> write_under_update_lock(const std::string& text) {
    const auto file = data_path(kFileName);
    bool backup = false;
    {
        auto& st = store();
        std::lock_guard lock(st.mu);
        backup = std::exchange(st.backup_pending, false);
    }
    if (backup) {
        if (auto r = back_up_unreadable(file); !r.has_value()) {
            // Never write over a file that could not be kept: the user may still want it.
            {
                auto& st = store();
                std::lock_guard lock(st.mu);
                st.backup_pending = true;
            }
            write_log(kLogError,
                      "luu cai dat loi: " + describe(r.error(), file.parent_path() / kBackupName));
            return r;
        }
    }
    if (auto r = atomic_write(file, text); !r.has_value()) {
        write_log(kLogError, "luu cai dat loi: " + describe(r.error(), file));
        return r;
    }
    return ok();
}

}  // namespace

Result<void> save_settings(const Settings& s) {
    std::lock_guard serial(store().update_mu);
    MI_ASSIGN_OR_RETURN(std::string text, file_form_logged(s));
    MI_TRY(readable_at_start(text));
    return write_under_update_lock(text);
}

SettingsUpdate settings_set_patch(SettingsHost& host, const Json& patch) {
    std::lock_guard serial(store().update_mu);
    const Settings old = settings_snapshot();
    Json base;
    try {
        base = as_json(old);
    } catch (const std::exception&) {
        base = nullptr;
    }
    if (base.is_object() && patch.is_object() && !nesting_within(patch, kMaxNesting - 1)) {
        base = nullptr;  // dropped whole, like a patch of the wrong type
    }
    if (base.is_object() && patch.is_object()) {
        for (const auto& [key, value] : patch.items()) {
            if (key == "app") {
                auto app = base.find("app");
                if (app == base.end() || !app->is_object() || !value.is_object())
                    continue;
                for (const auto& [k, v] : value.items())
                    (*app)[k] = v;
                continue;
            }
            auto it = base.find(key);
            if (it != base.end())
                *it = value;
        }
    }
    std::optional<Settings> read;
    if (base.is_object()) {
        if (auto r = settings_from_json(base); r.has_value())
            read = std::move(r).value();
    }
    base = nullptr;
    Settings next = normalize_settings(read.has_value() ? std::move(*read) : old);

    // Checked before the store: a record that could not be written readably is refused whole,
    // so memory, file and page keep agreeing on the one still in force.
    Result<std::string> text = file_form_logged(next);
    if (text.has_value()) {
        if (auto fits = readable_at_start(*text); !fits.has_value())
            return SettingsUpdate{old, {}, std::nullopt, fits.error()};
    }
    put(next);

    SettingsUpdate update{std::move(next), {}, std::nullopt, std::nullopt};
    if (!text.has_value()) {
        update.save_error = text.error();
    } else if (auto saved = write_under_update_lock(*text); !saved.has_value()) {
        update.save_error = saved.error();
    }
    text = std::string();

    const Settings& now = update.settings;
    if (now.lang != old.lang) {
        set_lang(now.lang);
        host.rebuild_tray_menu();
    }
    if (now.autostart != old.autostart)
        host.sync_autostart();
    update.compact = settings_compact_form(now);
    host.emit(kEventSettingsChanged, update.compact);
    return update;
}

void reset_settings_store_for_testing() {
    auto& st = store();
    std::lock_guard serial(st.update_mu);
    std::lock_guard lock(st.mu);
    st.current = default_settings();
    st.backup_pending = false;
}

}  // namespace mirvo
