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

Unexpected arg_error(std::string message) {
    return fail(kArgError, std::move(message));
}

// A string argument that may also be null or absent.
Result<std::optional<std::string>> optional_path_arg(const Json& args) {
    auto it = args.find("path");
    if (it == args.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string()) {
        return arg_error("argument \"path\": found " + json_kind_name(*it) +
                         ", wanted a string or null");
    }
    return std::optional<std::string>(it->get<std::string>());
}

// Runs a body so that an unexpected fault becomes "img.err.broken" instead of leaving the
// command without an answer; whatever was done before the fault stays done.
template <class F>
Result<Json> guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return fail(kImgErrBroken);
    }
}

Result<Json> export_body(const Json& args, FileDialogs& dialogs) {
    if (!args.is_object())
        return arg_error("the arguments are not an object");
    auto id = args.find("id");
    if (id == args.end())
        return arg_error("missing argument \"id\"");
    if (!id->is_string()) {
        return arg_error("argument \"id\": found " + json_kind_name(*id) + ", wanted a string");
    }
    MI_ASSIGN_OR_RETURN(auto path, optional_path_arg(args));

    auto found = find_preset(id->get_ref<const std::string&>());
    if (!found)
        return fail(kImgErrNotFound);

    if (!path) {
        std::string proposed =
            sanitize_file_name(found->name, kMaxFileNameBytes - kExtension.size());
        proposed += kExtension;
        path = dialogs.pick_save(preset_file_filter(), proposed);
        if (!path)
            return Json(false);
    }
    // A NUL byte would make the file system write to a shorter path than the one given.
    if (path->find('\0') != std::string::npos)
        return fail(map_errno(EINVAL));

    std::string text = preset_file_text(PresetFile{.name = found->name, .opts = found->opts});
    MI_TRY(atomic_write(std::filesystem::path(*path), text));
    return Json(true);
}

Result<Json> import_body(const Json& args, FileDialogs& dialogs) {
    if (!args.is_object())
        return arg_error("the arguments are not an object");
    MI_ASSIGN_OR_RETURN(auto path, optional_path_arg(args));
    if (!path) {
        path = dialogs.pick_open(preset_file_filter());
        if (!path)
            return Json(nullptr);
    }
    MI_ASSIGN_OR_RETURN(ImportedPreset imported, read_preset_file(*path));
    MI_ASSIGN_OR_RETURN(SavedPreset saved, save_new_preset(imported.name, imported.opts));
    return Json{{"id", saved.id}, {"logoDropped", imported.logo_dropped}, {"name", saved.name}};
}

}  // namespace

Result<Json> img_preset_export(const Json& args, FileDialogs& dialogs) {
    return guarded([&] { return export_body(args, dialogs); });
}

Result<Json> img_preset_import(const Json& args, FileDialogs& dialogs) {
    return guarded([&] { return import_body(args, dialogs); });
}

}  // namespace mirvo::opts
