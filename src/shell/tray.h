#pragma once

// The tray icon and its menu as data: what the desktop shell builds and how the program
// answers the icon's and the menu's events.

#include <string>
#include <string_view>
#include <vector>

namespace mirvo::shell {

/// The id by which the settings update finds the icon.
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayOpen = "open";
inline constexpr std::string_view kTraySettings = "settings";
inline constexpr std::string_view kTrayQuit = "quit";
/// The JSON payload of the "nav" event that the "settings" item sends to every page.
inline constexpr std::string_view kNavSettingsPayload = "\"settings\"";

/// One menu entry: a plain enabled text item without accelerator, or a separator (empty id
/// and text). Texts are shown as they are, with no mnemonic.
struct TrayEntry {
    std::string id;
    std::string text;
    bool separator = false;
    bool operator==(const TrayEntry&) const = default;
};

/// "open", "settings", a separator and "quit", with the texts of "core.tray.open",
/// "core.tray.settings" and "core.tray.quit" in the current dictionary language. Built again
/// whenever the language setting changes.
std::vector<TrayEntry> build_tray_menu();

/// The icon as the set-up step creates it.
struct TrayIconSpec {
    std::string id;
    /// The product name; a host that shows no tooltips ignores it.
    std::string tooltip;
    std::vector<TrayEntry> menu;
    /// A left click does not open the menu.
    bool menu_on_left_click = false;
};

TrayIconSpec tray_icon_spec();

/// A pointer event on the icon. A tray host that reports no left click (appindicator) never
/// sends one: its menu's "open" item is then the way back to the window.
struct TrayPointerEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    /// True for the release of the button.
    bool released = true;
};

/// What the tray handlers need of the desktop shell.
class TrayActions {
public:
    virtual ~TrayActions() = default;
    /// Unminimizes, shows and focuses the main window (`show_main_window`).
    virtual void show_main_window() = 0;
    /// Sends an event to every page; a failure is ignored.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    /// Ends the program with `code` through the event loop, or at once when the loop cannot
    /// be asked.
    virtual void request_exit(int code) = 0;
};

/// A left click released shows the main window; every other event does nothing.
void on_tray_icon_event(TrayActions& actions, const TrayPointerEvent& event);

/// By the item id, whole and case-sensitive: "open" shows the window; "settings" shows it and
/// sends "nav" with "settings"; "quit" ends the program with 0 at once, a running batch
/// neither asked about nor waited for; any other id does nothing.
void on_tray_menu_event(TrayActions& actions, std::string_view id);

}  // namespace mirvo::shell
