#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/opts/opts.h"
#include "base/json.h"
#include "base/result.h"

namespace mirvo::opts {

/// One of the user's own presets, as stored in presets.json.
struct Preset {
    std::string id;    ///< "u" and the microseconds since 1970 at its first save; never changed.
    std::string name;  ///< As the user typed it, cleaned.
    Opts opts;
    bool operator==(const Preset&) const = default;
};

/// What a lookup finds: the preset's display name (a built-in's Vietnamese one) and options.
struct FoundPreset {
    std::string name;
    Opts opts;
};

/// A preset stored by an import under a name of its own choosing.
struct SavedPreset {
    std::string id;
    std::string name;
};

/// Longest preset name, in code points.
inline constexpr std::size_t kMaxPresetNameChars = 80;

/// The store file: presets.json in the data folder.
std::filesystem::path presets_file_path();

/// Drops control characters, trims white space and keeps at most 80 code points; nothing left
/// is "img.err.preset_name".
Result<std::string> clean_preset_name(std::string_view raw);

/// The four built-in presets, then the user's in file order, as generic JSON objects with the
/// members builtin, id, name, nameEn (built-ins only) and opts. A store that cannot be read
/// adds no user presets.
Json list_presets();

/// The first preset whose id or name matches `query`: built-ins first (id or either name, query
/// trimmed and compared ignoring case), then user presets (id exactly as given, or name ignoring
/// case). Reads the store without its lock; a store that cannot be read has no user presets.
std::optional<FoundPreset> find_preset(std::string_view query);

/// Saves options under a name: checks the options, cleans the name, refuses a built-in's name,
/// then under the store lock replaces the options of the user preset of that name (ignoring case)
/// or appends a new one. Returns the preset's id.
Result<std::string> save_preset(std::string_view name, const Opts& opts);

/// Stores a new preset under `base`, or under base + " (N)" with the smallest N from 2 that no
/// preset (built-in or user, by id or name) uses; the base is shortened so the name fits in 80
/// code points. Name choice and save happen under the store lock, so it never updates an existing
/// preset, also when two run at once.
Result<SavedPreset> save_new_preset(std::string_view base, const Opts& opts);

/// Removes every user preset with exactly this id, under the store lock, and rewrites the file
/// (also when nothing matched).
Result<void> remove_preset(std::string_view id);

/// The usable user presets in file order. An absent file is an empty list; a read failure is
/// "img.err.io"; text that is not a JSON array is "img.err.presets_file". Elements that cannot
/// be read or fail the options check are left out.
Result<std::vector<Preset>> load_user_presets();

/// Writes exactly these presets as the whole store (creating the data folder).
Result<void> write_user_presets(const std::vector<Preset>& presets);

/// The written form of a list of presets: pretty JSON, members id, name, opts.
std::string presets_text(const std::vector<Preset>& presets);

}  // namespace mirvo::opts
