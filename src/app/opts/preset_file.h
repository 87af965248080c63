#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/opts/opts.h"
#include "base/result.h"

namespace mirvo::opts {

/// A shareable preset file (".mirvoimage") as written.
struct PresetFile {
    std::string app = "mirvo-image";
    std::string kind = "preset";
    std::uint32_t version = 1;
    std::string name;
    Opts opts;
};

/// What a successful read of a preset file gives.
struct ImportedPreset {
    std::string name;           ///< Cleaned: 1 to 80 code points.
    Opts opts;                  ///< Passed the options check.
    bool logo_dropped = false;  ///< The logo path was removed as unusable on this computer.
};

/// Largest preset file read, in bytes.
inline constexpr std::uint64_t kMaxPresetFileBytes = 262144;

/// Reads a preset file: a regular file of at most 256 KiB holding one PresetFile. Fails with
/// "img.err.io" when the path cannot be queried, "img.err.preset_file" for anything that is not
/// exactly such a file, "img.err.preset_version" with the version other than 1, the options
/// check's error, or "img.err.preset_name". An unusable logo path is emptied, not refused.
Result<ImportedPreset> read_preset_file(const std::filesystem::path& path);

/// The same checks on the file's bytes once they are read.
Result<ImportedPreset> read_preset_bytes(std::string_view bytes);

/// The written form: pretty JSON, members app, kind, version, name, opts; no final line break.
std::string preset_file_text(const PresetFile& file);

/// True when a logo path from another computer can be kept: absolute (one leading "/", not
/// "//") and naming an existing regular file, links followed.
bool is_usable_logo_path(std::string_view path);

}  // namespace mirvo::opts
