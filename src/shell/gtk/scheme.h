#pragma once

// The page's own URI scheme: its files from the asset table, and the bridge's calls under
// "/__ipc/" ("cmd/<command>" and "shell/<operation>", POST with the JSON arguments).

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace mirvo::shell::gtk {

/// Paths of the bridge on our origin; nothing of the page lives there.
inline constexpr std::string_view kBridgePrefix = "/__ipc/";

/// The scheme's request handler; `self` is the MainWindow.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

/// The path of a URI of our origin as it stands (still percent-encoded), without query or
/// fragment; "" for "mirvo://app".
std::string_view raw_path_of(std::string_view uri);

/// Text for a GVariant string or a JSON string: GLib and JSON both want UTF-8.
std::string valid_utf8(std::string_view text);

}  // namespace mirvo::shell::gtk
