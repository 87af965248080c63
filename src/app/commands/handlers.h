#pragma once

// The bodies of the command table, one family per file.
#include "app/commands/dispatcher.h"

namespace mirvo::commands {

// App, window and settings (app_cmds.cpp).
Result<Answer> core_info(Context& ctx, const Args& args);
Result<Answer> ui_ready(Context& ctx, const Args& args);
Result<Answer> settings_get(Context& ctx, const Args& args);
Result<Answer> settings_set(Context& ctx, const Args& args);
Result<Answer> i18n_get(Context& ctx, const Args& args);
Result<Answer> win_action(Context& ctx, const Args& args);
Result<Answer> open_data_dir(Context& ctx, const Args& args);
Result<Answer> quit_app(Context& ctx, const Args& args);

// The image list and the dialogs (image_cmds.cpp).
Result<Answer> img_remove(Context& ctx, const Args& args);
Result<Answer> img_clear(Context& ctx, const Args& args);
Result<Answer> img_add(Context& ctx, const Args& args);
/// The list and the running or last batch, for a page that was loaded again.
Result<Answer> img_state(Context& ctx, const Args& args);
Result<Answer> img_pick(Context& ctx, const Args& args);
Result<Answer> img_reveal(Context& ctx, const Args& args);

// Batches (batch_cmds.cpp).
Result<Answer> img_stop(Context& ctx, const Args& args);
Result<Answer> img_run(Context& ctx, const Args& args);
Result<Answer> img_quit(Context& ctx, const Args& args);

// Pictures for the page (picture_cmds.cpp).
Result<Answer> img_preview(Context& ctx, const Args& args);
Result<Answer> img_thumb(Context& ctx, const Args& args);
Result<Answer> img_original(Context& ctx, const Args& args);

// Presets (preset_cmds.cpp).
Result<Answer> img_presets(Context& ctx, const Args& args);
Result<Answer> img_preset_save(Context& ctx, const Args& args);
Result<Answer> img_preset_remove(Context& ctx, const Args& args);
Result<Answer> img_preset_export(Context& ctx, const Args& args);
Result<Answer> img_preset_import(Context& ctx, const Args& args);

}  // namespace mirvo::commands
