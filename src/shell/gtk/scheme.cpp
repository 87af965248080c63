#include "shell/gtk/scheme.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

#include "base/json.h"
#include "base/text.h"
#include "shell/app_info.h"
#include "shell/assets.h"
#include "shell/gtk/glib_util.h"
#include "shell/gtk/main_window.h"
#include "shell/security.h"

namespace mirvo::shell::gtk {

std::string_view raw_path_of(std::string_view uri) {
    std::string_view rest = uri.substr(kOrigin.size());
    std::size_t end = rest.find_first_of("?#");
    return end == std::string_view::npos ? rest : rest.substr(0, end);
}

std::string valid_utf8(std::string_view text) {
    return is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<MainWindow*>(self)->handle_scheme_request(request);
}

namespace {

constexpr std::string_view kCommandPrefix = "cmd/";
constexpr std::string_view kShellOpPrefix = "shell/";
/// A command's arguments are a JSON object of a few names and values; a body beyond this is
/// refused instead of read.
constexpr gsize kBodyCap = gsize{64} << 20;

GBytes* bytes_of_vector(std::vector<std::uint8_t> data) {
    auto* held = new std::vector<std::uint8_t>(std::move(data));
    return g_bytes_new_with_free_func(
        held->data(), held->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held);
}

GBytes* bytes_of_string(std::string text) {
    auto* held = new std::string(std::move(text));
    return g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

/// Finishes a scheme request with a body, its content type, a status and, for pages, the
/// security policy. The content type also goes into the header set: without it a fetch on the
/// page sees none.
void finish_request(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
                    GBytes* body, std::optional<std::string_view> policy) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    gsize length = g_bytes_get_size(body);
    g_bytes_unref(body);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (policy) {
        std::string value(*policy);
        soup_message_headers_append(headers, "Content-Security-Policy", value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_error_text(WebKitURISchemeRequest* request, guint status, std::string_view text) {
    finish_request(request, status, "application/json",
                   bytes_of_string(dump_compact(Json(valid_utf8(text)))), std::nullopt);
}

/// One bridge request waiting for its answer. The answer comes on the main thread, once; a
/// request whose answer never comes is finished with an error when the last holder lets go.
class PendingRequest {
public:
    explicit PendingRequest(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~PendingRequest() {
        if (!request_)
            return;
        WebKitURISchemeRequest* request = request_;
        auto finish_unanswered = [request] {
            finish_error_text(request, SOUP_STATUS_INTERNAL_SERVER_ERROR, "img.err.broken");
            g_object_unref(request);
        };
        if (g_main_context_is_owner(g_main_context_default()))
            finish_unanswered();
        else if (!invoke_on_main(finish_unanswered))
            g_object_unref(request);
    }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    void answer(commands::Reply reply) {
        if (!request_)
            return;
        WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
        if (!reply.ok) {
            finish_error_text(request, SOUP_STATUS_BAD_REQUEST, reply.error);
        } else if (reply.answer.kind == commands::Answer::Kind::Bytes) {
            finish_request(request, SOUP_STATUS_OK, "application/octet-stream",
                           bytes_of_vector(std::move(reply.answer.bytes)), std::nullopt);
        } else {
            finish_request(request, SOUP_STATUS_OK, "application/json",
                           bytes_of_string(std::move(reply.answer.json)), std::nullopt);
        }
        g_object_unref(request);
    }

private:
    WebKitURISchemeRequest* request_;
};

/// The whole request body, or nothing when it is larger than the cap or cannot be read.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
    std::string out;
    if (!body)
        return out;
    char chunk[64 * 1024];
    for (;;) {
        gssize got = g_input_stream_read(body.get(), chunk, sizeof chunk, nullptr, nullptr);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (out.size() + static_cast<gsize>(got) > kBodyCap)
            return std::nullopt;
        out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
}

/// Decodes the percent-escapes of one path segment; nothing for a broken escape.
std::optional<std::string> unescape_segment(std::string_view segment) {
    std::string text(segment);
    GBytes* bytes = g_uri_unescape_bytes(text.c_str(), -1, nullptr, nullptr);
    if (!bytes)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", size);
    g_bytes_unref(bytes);
    return out;
}

}  // namespace

// ---- The scheme: the page's files and the bridge -------------------------------------------

void MainWindow::handle_scheme_request(WebKitURISchemeRequest* request) {
    const gchar* uri_text = webkit_uri_scheme_request_get_uri(request);
    std::string_view uri = uri_text ? uri_text : "";
    if (!is_own_origin(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string_view raw_path = raw_path_of(uri);
    if (raw_path.starts_with(kBridgePrefix))
        serve_bridge_request(request, raw_path.substr(kBridgePrefix.size()));
    else
        serve_asset_request(request, raw_path);
}

void MainWindow::serve_asset_request(WebKitURISchemeRequest* request, std::string_view raw_path) {
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        finish_error_text(request, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
        return;
    }
    auto served = serve_asset(raw_path);
    if (!served.has_value()) {
        finish_error_text(request, SOUP_STATUS_NOT_FOUND, served.error().wire());
        return;
    }
    finish_request(request, SOUP_STATUS_OK, served->content_type,
                   bytes_of_vector(std::move(served->body)), served->policy);
}

void MainWindow::serve_bridge_request(WebKitURISchemeRequest* request, std::string_view route) {
    // Only the top page of our own origin in this window may call: the request must come from
    // our view while it shows our page, sent by a document of our origin. The browser sets
    // Origin (on calls from other origins) and Referer; the page can set neither.
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    if (from != view_ || !page_is_ours() || !sender_is_ours(origin, referer)) {
        finish_error_text(request, SOUP_STATUS_FORBIDDEN, "caller not allowed");
        return;
    }
    if (!method || std::strcmp(method, "POST") != 0) {
        finish_error_text(request, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
        return;
    }
    std::optional<std::string> body = read_body(request);
    if (!body) {
        finish_error_text(request, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "request too large");
        return;
    }

    bool is_command = route.starts_with(kCommandPrefix);
    bool is_shell_op = route.starts_with(kShellOpPrefix);
    std::optional<std::string> name;
    if (is_command)
        name = unescape_segment(route.substr(kCommandPrefix.size()));
    else if (is_shell_op)
        name = unescape_segment(route.substr(kShellOpPrefix.size()));
    if (!name) {
        finish_error_text(request, SOUP_STATUS_NOT_FOUND, "not found");
        return;
    }

    auto pending = std::make_shared<PendingRequest>(request);
    commands::Respond respond = [pending](commands::Reply reply) {
        pending->answer(std::move(reply));
    };
    auto parsed = parse_json(*body, "img.err.broken");
    if (is_shell_op) {
        target_.on_shell_op(*name, parsed.has_value() ? *parsed : Json::object(),
                            std::move(respond));
        return;
    }
    commands::Call call;
    call.name = std::move(*name);
    if (parsed.has_value())
        call.args = std::move(*parsed);
    else
        call.bytes_payload = true;  // not a JSON value: raw bytes as far as the commands care
    call.window = std::string(kMainWindowConfig.label);
    call.respond = std::move(respond);
    target_.on_command(std::move(call));
}

}  // namespace mirvo::shell::gtk
