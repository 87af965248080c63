/*
 * Moves one preset between the store and a shareable file. Export looks the preset up, settles the
 * path and writes the text; import settles the path, reads and checks the file, then stores the
 * result under a free name. The dialogs open only when the caller gave no path.
 */
#include "app/opts/preset_transfer.h"

#include <cerrno>
#include <optional>
#include <string>

#include "app/opts/file_name.h"
#include "app/opts/preset_file.h"
#include "app/opts/preset_store.h"
#include "base/file_io.h"
#include "base/msg_keys.h"

namespace mirvo::opts {
namespace {

constexpr std::string_view kExtension = ".mirvoimage";

}  // namespace

Result<ExportOutcome> export_preset(std::string_view id, std::optional<std::string> path,
                                    FileDialogPlatform& dialogs) {
    // Looked up before any dialog, so an unknown preset fails without asking for a file name.
    auto found = find_preset(id);
    if (!found)
        return fail(kImgErrNotFound);

    if (!path) {
        // Room for the extension's 11 bytes is taken off first, so adding it cannot push the
        // proposal past kMaxFileNameBytes.
        std::string proposed =
            sanitize_file_name(found->name, kMaxFileNameBytes - kExtension.size());
        proposed += kExtension;
        path = dialogs.pick_save(preset_file_filter(), proposed);
        if (!path)
            return ExportOutcome::NoFileChosen;
    }
    // A NUL byte would make the file system write to a shorter path than the one given.
    if (path->find('\0') != std::string::npos)
        return fail(map_io_error(EINVAL));

    std::string text = preset_file_text(PresetFile{.name = found->name, .opts = found->opts});
    MI_TRY(atomic_write(std::filesystem::path(*path), text));
    return ExportOutcome::Written;
}

Result<std::optional<ImportOutcome>> import_preset(std::optional<std::string> path,
                                                   FileDialogPlatform& dialogs) {
    if (!path) {
        path = dialogs.pick_open(preset_file_filter());
        // A closed dialog is a success holding an empty optional, not an error.
        if (!path)
            return std::optional<ImportOutcome>();
    }
    MI_ASSIGN_OR_RETURN(ImportedPreset imported, read_preset_file(*path));
    MI_ASSIGN_OR_RETURN(SavedPreset saved, save_new_preset(imported.name, imported.opts));
    return std::optional<ImportOutcome>(ImportOutcome{std::move(saved), imported.logo_dropped});
}

}  // namespace mirvo::opts
