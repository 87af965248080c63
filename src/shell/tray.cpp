/*
 * Describes the tray icon as plain data and turns its events into calls on TrayActions, keeping no
 * state of its own. Menu entries and the menu handler use the same id constants, so a picked entry
 * finds its branch.
 */
#include "shell/tray.h"

#include "base/event_names.h"
#include "base/i18n.h"
#include "shell/app_info.h"
#include "shell/start.h"

namespace mirvo::shell {

std::vector<TrayEntry> build_tray_menu() {
    return {
        {std::string(kTrayOpen), t("core.tray.open"), false},
        {std::string(kTraySettings), t("core.tray.settings"), false},
        {{}, {}, true},
        {std::string(kTrayQuit), t("core.tray.quit"), false},
    };
}

TrayIconSpec tray_icon_spec() {
    return {std::string(kTrayId), std::string(kProductName), build_tray_menu(), false};
}

void on_tray_icon_event(TrayActions& actions, const TrayPointerEvent& event) {
    // Testing for the release as well keeps the press of the same click from showing the window
    // too.
    if (event.kind == TrayPointerEvent::Kind::Click &&
        event.button == TrayPointerEvent::Button::Left && event.released)
        actions.show_main_window();
}

void on_tray_menu_event(TrayActions& actions, std::string_view id) {
    if (id == kTrayOpen) {
        actions.show_main_window();
    } else if (id == kTraySettings) {
        actions.show_main_window();
        actions.emit(kEventNav, kNavSettingsPayload);
    } else if (id == kTrayQuit) {
        actions.request_exit(kExitOk);
    }
}

}  // namespace mirvo::shell
