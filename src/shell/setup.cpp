#include "shell/setup.h"

#include <system_error>

#include "app/opts/presets.h"
#include "base/data_dir.h"
#include "base/database.h"
#include "base/i18n.h"
#include "base/json.h"
#include "base/log.h"
#include "base/msg_keys.h"
#include "base/settings.h"
#include "base/text.h"
#include "shell/app_info.h"
#include "shell/reveal.h"

namespace mirvo::shell {

void SetupPlatform::open_database(const std::filesystem::path& folder) {
    open_app_db(folder);
}

Result<void> setup(SetupPlatform& platform, bool hidden_flag) {
    // 1-3: the data folder, its "logs" folder, the cell.
    const std::filesystem::path folder = app_data_dir();
    const std::filesystem::path logs = folder / "logs";
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    if (ec)
        return fail(kImgErrIo, "cannot create " + path_to_utf8(logs) + ": " + ec.message());
    set_data_folder(folder);
    const std::filesystem::path data = data_folder().value_or(folder);

    // 4: the first log line.
    write_log(kLogInfo, "khoi dong " + std::string(kProductName) + " " + std::string(kVersion));

    // 5-7: settings (defaults when missing or unreadable), normalised and stored; language.
    opts::give_settings_default_work();
    const Settings loaded = load_settings();
    set_lang(loaded.lang);

    // 8-9: database and autostart; neither failure stops the start.
    platform.open_database(data);
    sync_autostart(platform.autostart());

    // 10: the tray.
    MI_TRY(platform.create_tray(tray_icon_spec()));

    // 11-13: hidden or not, size and place, the fallback reveal.
    const bool hidden = hidden_flag || settings_snapshot().start_hidden;
    set_hidden_start(hidden);
    size_main_window(platform.window());
    MI_TRY(platform.start_reveal_fallback(hidden));

    log_timing(kSetupDbDoneText);

    // 15: tray closing and autostart are switched off at every start.
    const Settings now = settings_snapshot();
    if (now.close_to_tray || now.autostart) {
        Json patch = Json::object();
        patch["close_to_tray"] = false;
        patch["autostart"] = false;
        (void)settings_set_patch(platform.settings_host(), patch);
    }

    log_timing(kSetupDoneText);
    return ok();
}

}  // namespace mirvo::shell
