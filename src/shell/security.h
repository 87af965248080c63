#pragma once

// The two rules that bound the page: the content security policy sent with every HTML page,
// and the set of the shell's own operations the page may call. The program's commands are
// outside the set: the page may call every one of them.

#include <span>
#include <string>
#include <string_view>

namespace mirvo::shell {

/// "default-src 'self'; connect-src 'self' ipc: mirvo://app; script-src 'self'; img-src 'self'
/// data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; object-src 'none';
/// frame-src 'none'" on one line: the page loads only its own files (and images from data and
/// blob URLs) and connects only to its own origin, which is also the bridge's.
std::string_view content_security_policy();

/// A granted shell operation, named "<group>.<operation>" ("event.listen",
/// "window.start_dragging"). Every grant holds for pages of our own origin only, in every
/// window (label pattern "*"), with no scope of its own.
struct ShellGrant {
    std::string_view group;
    std::string_view name;
};

/// The 98 granted operations, grouped as app, event, image, menu, path, resources, tray,
/// webview and window, in that order.
std::span<const ShellGrant> page_permission_set();

/// The operations the page uses: event listening and unlistening, and the drag and maximize
/// toggle of its drag region.
inline constexpr std::string_view kOpListen = "event.listen";
inline constexpr std::string_view kOpUnlisten = "event.unlisten";
inline constexpr std::string_view kOpStartDragging = "window.start_dragging";
inline constexpr std::string_view kOpToggleMaximize = "window.internal_toggle_maximize";

/// Whether a page may call the shell operation `op` ("<group>.<operation>", compared whole and
/// case-sensitively). Window-changing operations ("window.minimize", "window.close", ...),
/// window and web view creation, zoom, browsing-data and every autostart operation are refused.
bool page_may_call(std::string_view op);

/// The rejection a page call of a refused operation gets: "<op> not allowed".
std::string refused_operation_text(std::string_view op);

/// Whether `uri` belongs to our own origin: the scheme "mirvo" and the host "app", compared
/// exactly ("mirvo://app" alone or followed by "/", "?" or "#"). Calls, navigation and new
/// windows from anything else are refused.
bool is_own_origin(std::string_view uri);

/// Whether a bridge request was sent by a document of our own origin, from its "Origin" and
/// "Referer" headers (null when absent). The browser sends Origin on calls from other origins,
/// so when there is one it decides alone; otherwise the Referer must be ours. A request with
/// neither cannot tell who sent it and is refused.
bool sender_is_ours(const char* origin, const char* referer);

}  // namespace mirvo::shell
