/*
 * Names the message keys as compile-time constants, so a misspelt constant fails to build where a
 * misspelt literal would merely miss in the dictionary. A key travels alone or as the head of a
 * "key|arg" message, which translate_message splits and looks up through t. The constants and the
 * array at the end are kept in step by hand: a key left out of kBackendKeys still compiles but
 * escapes whatever walks the array.
 */
#pragma once

#include <array>
#include <string_view>

namespace mirvo {

// Message keys the back end reports or looks up. Every one exists in both dictionaries;
// keys are never assembled from pieces at run time.

inline constexpr std::string_view kCoreTrayOpen = "core.tray.open";
// The dots are part of the name, not a path: t searches the dictionary's top level for the whole
// string. The entry must therefore be a flat member called "core.tray.settings".
inline constexpr std::string_view kCoreTraySettings = "core.tray.settings";
inline constexpr std::string_view kCoreTrayQuit = "core.tray.quit";
// A value must match its dictionary entries byte for byte. If only the English entry is missing, t
// shows the Vietnamese text; if both are missing, the user sees the raw key, here
// "img.err.broken".
inline constexpr std::string_view kImgErrBroken = "img.err.broken";
inline constexpr std::string_view kImgErrCut = "img.err.cut";
inline constexpr std::string_view kImgErrUnsupported = "img.err.unsupported";
inline constexpr std::string_view kImgErrTooBig = "img.err.too_big";
inline constexpr std::string_view kImgErrFileBig = "img.err.file_big";
inline constexpr std::string_view kImgErrMemory = "img.err.memory";
// This key and the next three are the outcomes documented for map_io_error, so changing one alters
// how file errors read throughout the program.
inline constexpr std::string_view kImgErrNotFound = "img.err.not_found";
inline constexpr std::string_view kImgErrDenied = "img.err.denied";
inline constexpr std::string_view kImgErrDiskFull = "img.err.disk_full";
// Carries the system's error text behind a bar, as in "img.err.io|text". The text becomes argument
// 0, so the dictionary entry needs a "{0}" to show it.
inline constexpr std::string_view kImgErrIo = "img.err.io";
// The next key's value is a prefix of this one. That does no harm, since lookups compare whole
// keys and never beginnings.
inline constexpr std::string_view kImgErrHeicCodec = "img.err.heic_codec";
inline constexpr std::string_view kImgErrHeic = "img.err.heic";
inline constexpr std::string_view kImgErrEncode = "img.err.encode";
inline constexpr std::string_view kImgErrWebpSide = "img.err.webp_side";
inline constexpr std::string_view kImgErrLimit = "img.err.limit";
inline constexpr std::string_view kImgErrName = "img.err.name";
inline constexpr std::string_view kImgErrBackup = "img.err.backup";
inline constexpr std::string_view kImgErrChanged = "img.err.changed";
inline constexpr std::string_view kImgErrOverKind = "img.err.over_kind";
inline constexpr std::string_view kImgErrLogoNone = "img.err.logo_none";
inline constexpr std::string_view kImgErrLogoText = "img.err.logo_text";
inline constexpr std::string_view kImgErrLogoRead = "img.err.logo_read";
inline constexpr std::string_view kImgErrFont = "img.err.font";
inline constexpr std::string_view kImgErrDest = "img.err.dest";
inline constexpr std::string_view kImgErrEmpty = "img.err.empty";
inline constexpr std::string_view kImgErrBusy = "img.err.busy";
inline constexpr std::string_view kImgErrCancelled = "img.err.cancelled";
inline constexpr std::string_view kImgErrField = "img.err.field";
inline constexpr std::string_view kImgErrPresetName = "img.err.preset_name";
inline constexpr std::string_view kImgErrPresetBuiltin = "img.err.preset_builtin";
// Differs from the next key by a single letter, "presets_file" against "preset_file". Swapping the
// two constants compiles and still finds a text, just the other one, so check the name when using
// either.
inline constexpr std::string_view kImgErrPresetsFile = "img.err.presets_file";
inline constexpr std::string_view kImgErrPresetFile = "img.err.preset_file";
inline constexpr std::string_view kImgErrPresetVersion = "img.err.preset_version";
inline constexpr std::string_view kImgErrSettingsBig = "img.err.settings_big";
inline constexpr std::string_view kImgPickImages = "img.pick.images";
inline constexpr std::string_view kImgPickLogo = "img.pick.logo";
// No key may contain "|", because translate_message ends the key at the first bar and would read
// the remainder as arguments.
inline constexpr std::string_view kImgCliError = "img.cli.error";
inline constexpr std::string_view kImgCliFail = "img.cli.fail";
inline constexpr std::string_view kImgCliSum = "img.cli.sum";
inline constexpr std::string_view kImgCliBadArg = "img.cli.bad_arg";
inline constexpr std::string_view kImgCliNoValue = "img.cli.no_value";
inline constexpr std::string_view kImgCliNeed = "img.cli.need";
inline constexpr std::string_view kImgCliNoPreset = "img.cli.no_preset";
inline constexpr std::string_view kImgCliNoIn = "img.cli.no_in";
// The views point at string literals, which live as long as the program, so a key can be stored or
// returned without copying. A key added after this one also needs its line in the array below and
// an entry in both dictionaries.
inline constexpr std::string_view kImgCliHelp = "img.cli.help";

/// Every key above, for the test that checks both dictionaries.
inline constexpr std::array kBackendKeys = {
    kCoreTrayOpen,
    kCoreTraySettings,
    kCoreTrayQuit,
    kImgErrBroken,
    kImgErrCut,
    kImgErrUnsupported,
    kImgErrTooBig,
    kImgErrFileBig,
    kImgErrMemory,
    kImgErrNotFound,
    kImgErrDenied,
    kImgErrDiskFull,
    kImgErrIo,
    kImgErrHeicCodec,
    kImgErrHeic,
    kImgErrEncode,
    kImgErrWebpSide,
    kImgErrLimit,
    kImgErrName,
    kImgErrBackup,
    kImgErrChanged,
    kImgErrOverKind,
    kImgErrLogoNone,
    kImgErrLogoText,
    kImgErrLogoRead,
    kImgErrFont,
    kImgErrDest,
    kImgErrEmpty,
    kImgErrBusy,
    kImgErrCancelled,
    kImgErrField,
    kImgErrPresetName,
    kImgErrPresetBuiltin,
    kImgErrPresetsFile,
    kImgErrPresetFile,
    kImgErrPresetVersion,
    kImgErrSettingsBig,
    kImgPickImages,
    kImgPickLogo,
    kImgCliError,
    kImgCliFail,
    kImgCliSum,
    kImgCliBadArg,
    kImgCliNoValue,
    kImgCliNeed,
    kImgCliNoPreset,
    kImgCliNoIn,
    kImgCliHelp,
};

}  // namespace mirvo
