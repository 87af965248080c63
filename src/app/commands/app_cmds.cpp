// Commands of the program itself: facts, start-up handshake, settings, dictionaries, window.
#include <filesystem>
#include <string>
#include <system_error>

#include "app/commands/handlers.h"
#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"

namespace mirvo::commands {
namespace {

constexpr std::string_view kPageFlag = "--page=";

// The folder the data-folder cell holds, or "." while it is not set.
std::filesystem::path data_folder_or_dot() {
    auto folder = data_folder();
    return folder ? *folder : std::filesystem::path(".");
}

}  // namespace

Result<Answer> core_info(Context& ctx, const Args& /*args*/) {
    log_timing("giao dien: goi lenh dau tien (core_info)");
    OrderedJson facts = OrderedJson::object();
    facts["name"] = ctx.facts.name;
    facts["version"] = ctx.facts.version;
    facts["identifier"] = ctx.facts.identifier;
    facts["dataDir"] = path_to_utf8(data_folder_or_dot());
    facts["accents"] = {"auto",    "amber",  "indigo", "teal", "sapphire",
                        "radiant", "arcane", "dire",   "rose"};
    facts["themes"] = {"dark", "light", "system"};
    facts["startPage"] = nullptr;
    for (const auto& arg : ctx.facts.args) {
        if (arg.starts_with(kPageFlag)) {
            facts["startPage"] = lossy_utf8(std::string_view(arg).substr(kPageFlag.size()));
            break;
        }
    }
    return Answer::of(facts);
}

Result<Answer> ui_ready(Context& ctx, const Args& /*args*/) {
    log_timing("giao dien: ui_ready (hien cua so)");
    Host& host = ctx.host;
    // Without a thread the window is still shown by the start-up's own fallback a little later.
    (void)start_detached_thread([&host] { host.reveal_when_ready(); }, kTaskStack);
    return Answer::null();
}

Result<Answer> settings_get(Context& /*ctx*/, const Args& /*args*/) {
    return Answer::json_text(settings_compact_form(settings_snapshot()));
}

Result<Answer> settings_set(Context& ctx, const Args& args) {
    MI_ASSIGN_OR_RETURN(Json patch, args.any("patch"));
    SettingsUpdate update = settings_set_patch(ctx.host, patch);
    if (update.refused)
        return fail(std::move(*update.refused));
    // The new record is in force and announced either way; the page learns that it was not
    // written to the disk.
    if (update.save_error)
        return fail(std::move(*update.save_error));
    return Answer::json_text(std::move(update.compact));
}

Result<Answer> i18n_get(Context& /*ctx*/, const Args& args) {
    MI_ASSIGN_OR_RETURN(auto lang, args.text_or_null("lang"));
    return Answer::of(i18n_get_reply(lang ? &*lang : nullptr));
}

Result<Answer> win_action(Context& ctx, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::string action, args.text("action"));
    if (ctx.window.empty()) {
        return fail(kArgError,
                    "command win_action: the calling web view is not the web view of a window");
    }
    ctx.host.window_action(ctx.window, action);
    return Answer::null();
}

Result<Answer> open_data_dir(Context& ctx, const Args& /*args*/) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(data_folder_or_dot(), ec);
    if (ec)
        folder = data_folder_or_dot();
    ctx.host.open_folder(folder);
    return Answer::null();
}

Result<Answer> quit_app(Context& ctx, const Args& /*args*/) {
    ctx.host.request_exit(0);
    return Answer::null();
}

}  // namespace mirvo::commands
