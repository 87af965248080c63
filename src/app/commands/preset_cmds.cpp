// Commands of the preset store and the preset files.
#include <optional>
#include <string>

#include "app/commands/handlers.h"
#include "app/opts/preset_store.h"
#include "app/opts/preset_transfer.h"

namespace mirvo::commands {

Result<Answer> img_presets(Context& /*ctx*/, const Args& /*args*/) {
    return Answer::of(opts::list_presets());
}

Result<Answer> img_preset_save(Context& /*ctx*/, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::string name, args.text("name"));
    MI_ASSIGN_OR_RETURN(opts::Opts options, args.opts("opts"));
    // Runs only once both arguments have parsed, so a bad name or bad options return their error
    // with the store untouched.
    MI_ASSIGN_OR_RETURN(std::string id, opts::save_preset(name, options));
    return Answer::of(Json(std::move(id)));
}

Result<Answer> img_preset_remove(Context& /*ctx*/, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::string id, args.text("id"));
    // A failed removal returns its error here, so the page gets null only after success.
    MI_TRY(opts::remove_preset(id));
    return Answer::null();
}

Result<Answer> img_preset_export(Context& ctx, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::string id, args.text("id"));
    MI_ASSIGN_OR_RETURN(std::optional<std::string> path, args.text_or_null("path"));
    // An absent path stays an empty optional, passed on with the host's dialogs. Errors return
    // from here, so the false below never stands for a failed export.
    MI_ASSIGN_OR_RETURN(const opts::ExportOutcome outcome,
                        opts::export_preset(id, std::move(path), ctx.host.file_dialogs()));
    // The page reads true for a written file, false for a dialog closed without a name.
    return Answer::of(Json(outcome == opts::ExportOutcome::Written));
}

Result<Answer> img_preset_import(Context& ctx, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::optional<std::string> path, args.text_or_null("path"));
    MI_ASSIGN_OR_RETURN(auto outcome,
                        opts::import_preset(std::move(path), ctx.host.file_dialogs()));
    // An empty outcome is a success with nothing imported, answered as null; failures have already
    // returned their error above.
    if (!outcome)
        return Answer::null();
    // The id and name are read from the saved preset, since the request carries only a path.
    return Answer::of(Json{{"id", outcome->saved.id},
                           {"logoDropped", outcome->logo_dropped},
                           {"name", outcome->saved.name}});
}

}  // namespace mirvo::commands
