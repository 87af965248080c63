#pragma once

#include <string_view>

namespace mirvo {

/// What a settings update needs of the desktop shell. The GTK shell implements it; tests fake
/// it. Every call happens on the thread that runs the update, and none may fail towards it.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    /// Rebuilds the menu of the tray icon "main" in the current language and sets it on the
    /// icon. Without that icon, or when the menu cannot be built or set, nothing happens.
    virtual void rebuild_tray_menu() = 0;

    /// Brings the system's autostart registration in line with the stored `autostart` setting,
    /// logging a failed change itself.
    virtual void sync_autostart() = 0;

    /// Sends an event to every web view; `payload_json` is the compact JSON text of the payload.
    /// A failure to deliver is ignored.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace mirvo
