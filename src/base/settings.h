#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/event_names.h"
#include "base/json.h"
#include "base/result.h"
#include "base/settings_host.h"

namespace mirvo {

/// Error key of a settings text or value that cannot be read as a record. It is not a
/// dictionary key: an unreadable file silently gives the defaults and a bad patch is dropped.
inline constexpr std::string_view kSettingsReadError = "settings.read";

/// The user's per-machine choices. Field order is the member order of every written form.
struct Settings {
    std::string theme = "dark";
    std::string accent = "auto";
    std::string lang = "vi";
    float font_scale = 1.0f;
    bool autostart = false;
    bool start_hidden = false;
    bool close_to_tray = true;
    /// The front end's own state; a JSON object whose members stay sorted at every depth.
    Json app = Json::object();

    bool operator==(const Settings&) const = default;
};

/// Sets the default work options of the image page: the options layer's default record as a
/// generic JSON value (members sorted, 32-bit floats widened to double). The layer that knows
/// the record calls it at start, before load_settings; until then the default is `{}`.
void set_settings_default_work(Json work);

/// The default work options as last set.
Json settings_default_work();

/// A fresh default `app` object: "dest", "preset", "threads" and "work".
Json settings_default_app();

/// The default record, with a fresh default `app`.
Settings default_settings();

/// Replaces values outside their allowed sets with the defaults, clamps `font_scale` into
/// 0.85..1.3 and adds the default `app` members that are missing. Never fails.
Settings normalize_settings(Settings s);

/// Reads a record from a parsed JSON value: an object (missing fields take their defaults,
/// unknown members are skipped, a present field must have its JSON type) or an array of at most
/// eight field values in field order. Not normalised.
Result<Settings> settings_from_json(const Json& value);

/// Reads a record from the text of "settings.json": a byte-order mark, malformed JSON, invalid
/// UTF-8 or a top-level key given twice make it unreadable. Not normalised.
Result<Settings> parse_settings_text(std::string_view text);

/// The record as JSON with its fields in order and `app` sorted.
OrderedJson settings_to_json(const Settings& s);

/// The text written to "settings.json": two spaces per level, no line break at the end.
std::string settings_file_form(const Settings& s);

/// The same members without whitespace: replies and the "settings-changed" payload.
std::string settings_compact_form(const Settings& s);

/// A copy of the stored record, taken under the settings lock.
Settings settings_snapshot();

/// A copy of one member of the stored `app` object, or nothing when it has no such member.
std::optional<Json> settings_app_get(std::string_view key);

/// Largest "settings.json" that is read; a larger file counts as unreadable.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 4U * 1024U * 1024U;

/// Start-up: reads "settings.json" from the data folder (defaults when it is missing or
/// unreadable), normalises it, stores it and returns it. The file is opened without blocking
/// and read only when it is a regular file of at most kMaxSettingsFileBytes; anything else is
/// unreadable. Writes nothing; an unreadable file is kept as "settings.json.bak" by the first
/// save that would replace it.
Settings load_settings();

/// Writes the record to "settings.json" through a temporary file of its own. A failure writes
/// a "LOI" line "luu cai dat loi: ..." and is returned. Waits for an update in progress.
Result<void> save_settings(const Settings& s);

/// What a settings update did.
struct SettingsUpdate {
    /// The new record, stored in memory and announced whether or not the save succeeded.
    Settings settings;
    /// Its compact form, as announced; empty when the update was refused.
    std::string compact;
    /// Why "settings.json" could not be written, when it could not.
    std::optional<Error> save_error;
    /// Why the update was refused, when it was: then nothing changed, in memory or on disk,
    /// no event was sent, and `settings` is the record still in force.
    std::optional<Error> refused;
};

/// Merges a patch into the stored settings, normalises, stores and saves the result, switches
/// the language and the tray menu when `lang` changed, syncs autostart when `autostart`
/// changed, and emits "settings-changed". A patch that cannot be read as settings is dropped.
/// A record whose file form would be larger than the start-up read takes is refused whole
/// ("img.err.settings_big"): nothing is stored, written or announced.
/// Updates from several threads run one after another, each from the record the one before
/// stored, so every change lands and the file and the events follow the store's order. The
/// host is called under that update lock: it must not start another update itself, while
/// `settings_snapshot` and `settings_app_get` stay free to use.
SettingsUpdate settings_set_patch(SettingsHost& host, const Json& patch);

/// Puts the store back to its first state (defaults, no pending backup). Tests only.
void reset_settings_store_for_testing();

}  // namespace mirvo
