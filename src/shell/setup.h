#pragma once

// The set-up step of window mode: run once by the shell on the main thread when its event
// loop is ready, after the hidden main window exists and before the first page command.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/settings_host.h"
#include "shell/autostart.h"
#include "shell/tray.h"
#include "shell/window_geometry.h"

namespace mirvo::shell {

/// The timing lines of the set-up step.
inline constexpr std::string_view kSetupDbDoneText = "nen xong (CSDL da mo)";
inline constexpr std::string_view kSetupDoneText = "setup: xong";

/// What the set-up step needs of the desktop shell, all on the main thread.
class SetupPlatform {
public:
    virtual ~SetupPlatform() = default;

    /// The host of the settings update (tray menu rebuild, autostart sync, events).
    virtual SettingsHost& settings_host() = 0;
    /// The system's autostart registration.
    virtual AutostartPlatform& autostart() = 0;
    /// Creates the tray icon from `spec` and keeps it until the process ends; its handlers
    /// are `on_tray_icon_event` and `on_tray_menu_event`. A failure ends the set-up step.
    virtual Result<void> create_tray(const TrayIconSpec& spec) = 0;
    /// The main window's sizing requests.
    virtual WindowPlatform& window() = 0;
    /// Starts `reveal_fallback(hidden)` without waiting for it (on a thread or a timer of the
    /// main loop). A failure ends the set-up step.
    virtual Result<void> start_reveal_fallback(bool hidden) = 0;
    /// Opens and prepares "app.db" in the data folder; a failure is logged there and start-up
    /// goes on. The default is `open_app_db`.
    virtual void open_database(const std::filesystem::path& folder);
};

/// The sixteen steps, in order: the data folder (`app_data_dir`), its "logs" folder (created
/// with every missing parent; failure ends the step with the file-system error), the data
/// folder cell, the "INFO" line "khoi dong Mirvo Image 0.1.1", the settings from
/// "settings.json" (defaults when missing or unreadable, a byte-order mark included),
/// normalised and stored, the language, the database, the autostart sync, the tray (failure
/// ends the step), `hidden_start` = `hidden_flag` or the `start_hidden` setting, the window's
/// size and place, the reveal fallback, the timing line "nen xong (CSDL da mo)", the reset of
/// `close_to_tray` and `autostart` to false through the settings update when either is on, and
/// the timing line "setup: xong". On an error the later steps do not run; the caller ends the
/// process with `setup_failure_message` and 101.
Result<void> setup(SetupPlatform& platform, bool hidden_flag);

}  // namespace mirvo::shell
