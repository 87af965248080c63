#include "shell/security.h"

#include <algorithm>
#include <array>

#include "shell/app_info.h"

namespace mirvo::shell {
namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "connect-src 'self' ipc: mirvo://app; "
    "script-src 'self'; "
    "img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "object-src 'none'; "
    "frame-src 'none'";

// The shell's default operations of each group, plus start dragging. Nothing that changes a
// window, creates one, zooms, clears data or touches autostart is here.
constexpr std::array<ShellGrant, 98> kGrants{{
    // app (8)
    {"app", "name"},
    {"app", "version"},
    {"app", "identifier"},
    {"app", "bundle_type"},
    {"app", "shell_version"},
    {"app", "supports_multiple_windows"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    // event (4)
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    // image (5)
    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},
    // menu (22)
    {"menu", "new"},
    {"menu", "default"},
    {"menu", "get"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "items"},
    {"menu", "popup"},
    {"menu", "text"},
    {"menu", "set_text"},
    {"menu", "is_checked"},
    {"menu", "set_checked"},
    {"menu", "is_enabled"},
    {"menu", "set_enabled"},
    {"menu", "set_icon"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "set_as_help_menu_for_nsapp"},
    {"menu", "set_as_windows_menu_for_nsapp"},
    // path (9)
    {"path", "basename"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "is_absolute"},
    {"path", "join"},
    {"path", "normalize"},
    {"path", "resolve"},
    {"path", "resolve_directory"},
    {"path", "resolve_companion"},
    // resources (1)
    {"resources", "close"},
    // tray (16)
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_menu"},
    {"tray", "set_tooltip"},
    {"tray", "set_title"},
    {"tray", "set_visible"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_icon_with_as_template"},
    {"tray", "set_template_position"},
    {"tray", "set_native_icon"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_show_menu_on_right_click"},
    {"tray", "show_menu"},
    // webview (4)
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},
    // window (29)
    {"window", "get_all_windows"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "title"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "theme"},
    {"window", "is_always_on_top"},
    {"window", "activity_name"},
    {"window", "scene_identifier"},
    {"window", "internal_toggle_maximize"},
    {"window", "start_dragging"},
}};

}  // namespace

std::string_view content_security_policy() {
    return kPolicy;
}

std::span<const ShellGrant> page_permission_set() {
    return kGrants;
}

bool page_may_call(std::string_view op) {
    const auto dot = op.find('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view group = op.substr(0, dot);
    const std::string_view name = op.substr(dot + 1);
    return std::ranges::any_of(
        kGrants, [&](const ShellGrant& g) { return g.group == group && g.name == name; });
}

std::string refused_operation_text(std::string_view op) {
    return std::string(op) + " not allowed";
}

bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin))
        return false;
    const std::string_view rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool sender_is_ours(const char* origin, const char* referer) {
    if (origin)
        return std::string_view(origin) == kOrigin;
    return referer && is_own_origin(referer);
}

}  // namespace mirvo::shell
