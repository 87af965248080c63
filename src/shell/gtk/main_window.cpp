/*
 * Builds the undecorated GTK window and the WebKit view that shows the program's pages, and passes
 * events between them and the BridgeTarget. The constructor makes only the hidden window;
 * load_start_page creates the view on first use, and settings made earlier are kept in members and
 * applied then. C callbacks receive the MainWindow as their data pointer and forward to its
 * handle_ methods. Those decide navigation, turn file drags into page events, route close requests
 * and reload the page after its web process has ended. Sizes and positions cross the interface in
 * physical pixels, while GTK works in logical ones.
 */
#include "shell/gtk/main_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/event_names.h"
#include "base/log.h"
#include "base/text.h"
#include "shell/app_info.h"
#include "shell/assets.h"
#include "shell/gtk/glib_util.h"
#include "shell/gtk/scheme.h"
#include "shell/security.h"

namespace mirvo::embedded {
extern const char kBridgeScript[];
extern const std::size_t kBridgeScriptSize;
}  // namespace mirvo::embedded

namespace mirvo::shell::gtk {
namespace {

// Its data() is handed to C functions, which works because the view covers a whole literal with
// its terminating zero. The static atom call also needs text that stays in place for good.
constexpr std::string_view kUriListTarget = "text/uri-list";

// ---- C callbacks ----------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self) {
    return static_cast<MainWindow*>(self)->handle_policy(decision, type) ? TRUE : FALSE;
}

GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/,
                     gpointer /*self*/) {
    return nullptr;  // no new windows
}

gboolean on_drag_motion(GtkWidget* /*w*/, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer self) {
    return static_cast<MainWindow*>(self)->handle_drag_motion(context, x, y, time) ? TRUE : FALSE;
}

void on_drag_leave(GtkWidget* /*w*/, GdkDragContext* context, guint /*time*/, gpointer self) {
    static_cast<MainWindow*>(self)->handle_drag_leave(context);
}

gboolean on_drag_drop(GtkWidget* /*w*/, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer self) {
    return static_cast<MainWindow*>(self)->handle_drag_drop(context, x, y, time) ? TRUE : FALSE;
}

void on_drag_data_received(GtkWidget* /*w*/, GdkDragContext* context, gint /*x*/, gint /*y*/,
                           GtkSelectionData* data, guint /*info*/, guint time, gpointer self) {
    static_cast<MainWindow*>(self)->handle_drag_data(context, data, time);
}

gboolean on_button_press(GtkWidget* /*w*/, GdkEventButton* event, gpointer self) {
    static_cast<MainWindow*>(self)->handle_button_press(event);
    return FALSE;  // the page gets the press as usual
}

gboolean on_delete_event(GtkWidget* /*w*/, GdkEvent* /*event*/, gpointer self) {
    return static_cast<MainWindow*>(self)->handle_delete() ? TRUE : FALSE;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer self) {
    static_cast<MainWindow*>(self)->handle_automation_started(session);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession* /*session*/, gpointer self) {
    // The automation session is given the window's own view; no separate one is made for it.
    return static_cast<MainWindow*>(self)->view();
}

void on_view_close(WebKitWebView* /*view*/, gpointer self) {
    static_cast<MainWindow*>(self)->handle_automation_close();
}

void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                               gpointer self) {
    static_cast<MainWindow*>(self)->handle_web_process_terminated(reason);
}

gboolean on_reload_after_end(gpointer self) {
    static_cast<MainWindow*>(self)->reload_after_end();
    // The timer fires once. reload_after_end clears the stored id, since GLib removes the source
    // on this return value.
    return G_SOURCE_REMOVE;
}

/// The program icon from the page's own files, or null: a missing or unreadable icon leaves
/// the window without one, and nothing is reported.
GdkPixbuf* load_program_icon() {
    const AssetEntry* entry = find_asset(asset_table(), "/icon.png");
    if (!entry)
        return nullptr;
    auto bytes = asset_bytes(*entry);
    if (!bytes.has_value())
        return nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    bool ok = gdk_pixbuf_loader_write(loader.get(), bytes->data(), bytes->size(), nullptr) &&
              gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!ok)
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader owns the pixbuf and is released on return, so the caller gets a reference of its
    // own and must unref it.
    return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

// ---- the window and its view, step by step ---------------------------------------------------

/// The window: created hidden and unfocused, centred, at least the minimum size.
GtkWindow* new_hidden_window(const WindowConfig& config) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    std::string title(config.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(config.width),
                                static_cast<gint>(config.height));
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_position(window, config.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_focus_on_map(window, config.focus ? TRUE : FALSE);
    return window;
}

/// No system frame: an empty title bar keeps the client-side shadow and resize edges.
void remove_title_bar(GtkWindow* window) {
    // The title bar's theme style would give it a height: this one has none.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "* { min-height: 0; padding: 0; margin: 0; border: none; }", -1, nullptr);
    // Added to this one bar's style context, the rule leaves other widgets alone. The context
    // keeps the provider alive after the unref below.
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_set_size_request(bar, -1, 0);
    gtk_widget_show(bar);
    gtk_window_set_titlebar(window, bar);
    // gtk_window_set_titlebar adds this class itself, so it can be removed only afterwards. With
    // it the theme's title bar style would apply again.
    gtk_style_context_remove_class(gtk_widget_get_style_context(bar), "titlebar");
}

void set_default_icon() {
    if (GdkPixbuf* icon = load_program_icon()) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    } else {
        // The installed icon of the desktop entry, where the theme has it.
        gtk_window_set_default_icon_name(std::string(kIdentifier).c_str());
    }
}

/// Web data and caches stay in the program's data folder, never in ~/.local or ~/.cache.
WebKitWebContext* new_web_context(const std::filesystem::path& data_folder) {
    std::string data_dir = (data_folder / "webview" / "data").string();
    std::string cache_dir = (data_folder / "webview" / "cache").string();
    GObjectPtr<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    // The context keeps its own reference to the data manager, so the local pointer may release
    // its one on return. The caller owns the context.
    WebKitWebContext* context =
        webkit_web_context_new_with_website_data_manager(data_manager.get());
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

/// Our pages come from our own secure scheme.
void serve_own_scheme(WebKitWebContext* context, MainWindow* self) {
    std::string scheme(kScheme);
    // The window goes along as a bare pointer without a destroy notification, so it has to outlive
    // the requests served for this context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request, self,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure makes WebKit treat the scheme like https, so features limited to secure contexts
    // work. CORS-enabled lets pages send cross-origin requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

/// The page side of the bridge, in the top frame of our own pages only.
WebKitUserContentManager* new_bridge_content() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string own_pages = std::string(kOrigin) + "/*";
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* bridge =
        webkit_user_script_new(embedded::kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(bridge);
    return content;
}

WebKitSettings* new_page_settings(bool console_to_stderr) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page draws without GPU compositing: it then has its content the moment the window is
    // first shown (with compositing the first frame comes about half a second after the show,
    // so the window would appear empty), and the web process needs less memory.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                console_to_stderr ? TRUE : FALSE);
#ifndef NDEBUG
    // The web inspector is available in debug builds only.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    return settings;
}

// These handlers run before WebKit's own default handlers for the same signals. The drag methods
// depend on this: they can claim a file drag, or stop the emission, before the view reacts to it.
void connect_view(WebKitWebView* view, MainWindow* self, bool automation_controlled) {
    connect(view, "decide-policy", &on_decide_policy, self);
    connect(view, "create", &on_create, self);
    connect(view, "drag-motion", &on_drag_motion, self);
    connect(view, "drag-leave", &on_drag_leave, self);
    connect(view, "drag-drop", &on_drag_drop, self);
    connect(view, "drag-data-received", &on_drag_data_received, self);
    connect(view, "button-press-event", &on_button_press, self);
    // The page's close signal is forwarded only in a run under automation, where it ends the
    // program.
    if (automation_controlled)
        connect(view, "close", &on_view_close, self);
    connect(view, "web-process-terminated", &on_web_process_terminated, self);
}

}  // namespace

MainWindow::MainWindow(const WebOptions& options, BridgeTarget& target)
    : target_(target), automation_controlled_(options.controlled_by_automation), options_(options) {
    const WindowConfig& config = kMainWindowConfig;
    // Kept for the view, which does not exist yet and will carry the minimum size.
    min_width_ = static_cast<gint>(config.min_width);
    min_height_ = static_cast<gint>(config.min_height);
    window_ = new_hidden_window(config);
    if (!config.decorations)
        remove_title_bar(window_);
    connect(window_, "delete-event", &on_delete_event, this);
    set_default_icon();
}

void MainWindow::create_view() {
    // Makes repeated calls harmless: load_start_page comes through here on each load, including
    // the reload after a crash, and then keeps the existing view.
    if (view_)
        return;
    const WebOptions& options = options_;
    context_ = new_web_context(options.data_folder);
    serve_own_scheme(context_, this);
    if (options.automation_allowed) {
        // Set before the view exists, together with the handler that answers the session's request
        // for a view.
        webkit_web_context_set_automation_allowed(context_, TRUE);
        connect(context_, "automation-started", &on_automation_started, this);
    }
    WebKitUserContentManager* content = new_bridge_content();
    WebKitSettings* settings = new_page_settings(options.console_to_stderr);
    // The context and the automation flag can be set only at construction, hence g_object_new with
    // properties.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", automation_controlled_ ? TRUE : FALSE, nullptr));
    // The view holds its own references to both objects, so the local ones end here. The reference
    // to the context is kept and released by the destructor.
    g_object_unref(content);
    g_object_unref(settings);
    connect_view(view_, this, automation_controlled_);

    // The minimum sits on the view and not on the window: GTK does not let a window shrink below
    // what its child requests.
    gtk_widget_set_size_request(GTK_WIDGET(view_), min_width_, min_height_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // A colour that was set before the view existed is applied now.
    if (background_set_)
        webkit_web_view_set_background_color(view_, &background_colour_);
}

// The timer goes first because it carries this object's pointer. Destroying the window also
// destroys the view inside it, and the context is released after that.
MainWindow::~MainWindow() {
    if (reload_source_)
        g_source_remove(reload_source_);
    if (window_)
        gtk_widget_destroy(GTK_WIDGET(window_));
    if (background_)
        g_object_unref(background_);
    if (context_)
        g_object_unref(context_);
}

void MainWindow::load_start_page() {
    create_view();
    std::string uri(kStartUrl);
    webkit_web_view_load_uri(view_, uri.c_str());
}

void MainWindow::set_page_background(std::string_view colour) {
    const std::string text(colour);
    GdkRGBA rgba;
    // Text that does not parse leaves the former colour in place and never reaches the CSS rule
    // below.
    if (!gdk_rgba_parse(&rgba, text.c_str()))
        return;
    // The view paints this where the page has not drawn yet; the window shows its own
    // background around and under the view until the view's first frame.
    background_colour_ = rgba;
    background_set_ = true;
    if (view_)
        webkit_web_view_set_background_color(view_, &rgba);
    // One provider is made and attached once; later calls reload it, so the new rule replaces the
    // old one instead of piling up.
    if (!background_) {
        background_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(background_),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string rule = "window { background-color: " + text + "; }";
    gtk_css_provider_load_from_data(background_, rule.c_str(), -1, nullptr);
}

// Dark if the application preference is set or the theme name ends in "-dark", as in
// "Adwaita-dark". Otherwise GTK_THEME decides by the ending ":dark", as in "Adwaita:dark".
bool MainWindow::system_prefers_dark() const {
    // The web view's own rule for the page's "prefers-color-scheme".
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_));
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
    // g_object_get returned a copy of the name; g_free accepts null when there is none.
    g_free(theme);
    if (!dark) {
        const gchar* forced = g_getenv("GTK_THEME");
        dark = forced && g_str_has_suffix(forced, ":dark");
    }
    return dark;
}

// False also before the view exists or has an address, so callers need no null test of their own.
bool MainWindow::page_is_ours() const {
    const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_own_origin(uri);
}

void MainWindow::emit(std::string_view event, std::string_view payload_json) {
    // Events go to the program's own pages only; with another page loaded, or none, the event is
    // dropped and not queued.
    if (!page_is_ours())
        return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // g_variant_new_string requires valid UTF-8, so both texts are put through valid_utf8 first.
    std::string name = valid_utf8(event);
    std::string payload = valid_utf8(payload_json);
    g_variant_dict_insert_value(&args, "e", g_variant_new_string(name.c_str()));
    g_variant_dict_insert_value(&args, "p", g_variant_new_string(payload.c_str()));
    // e and p are arguments of this function body. The payload is thus passed as a string value
    // and needs no quoting into script text. A page without the bridge ignores the event.
    static constexpr char kBody[] = "if (window.__shell) window.__shell.__emit(e, p);";
    // The call takes over the floating dictionary. Without a callback the script's result and
    // errors are discarded.
    webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_dict_end(&args),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Covers the three states in turn: minimised, hidden, and visible behind other windows.
void MainWindow::present() {
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void MainWindow::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
}

void MainWindow::minimize() {
    gtk_window_iconify(window_);
}

void MainWindow::toggle_maximize() {
    if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

void MainWindow::request_close() {
    // Sends a delete-event, so closing from code takes the same way through handle_delete as
    // closing by the user.
    gtk_window_close(window_);
}

void MainWindow::start_dragging() {
    // The page asks for the move after its own mouse handling, so the drag is started from the
    // press that handle_button_press recorded. Without one there is no button, place or time to
    // give to GTK.
    if (!have_press_ || !gtk_widget_get_visible(GTK_WIDGET(window_)))
        return;
    gtk_window_begin_move_drag(window_, press_button_, press_root_x_, press_root_y_, press_time_);
}

// Gives nothing until the window is realized. With the window realized but not the view, the
// sample has a client size and an empty content list. The figures are GTK's logical pixels.
std::optional<FitSample> MainWindow::sample_fit() const {
    if (!gtk_widget_get_realized(GTK_WIDGET(window_)))
        return std::nullopt;
    FitSample sample;
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(window_, &width, &height);
    sample.client = {width, height};
    if (view_ && gtk_widget_get_realized(GTK_WIDGET(view_))) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
        sample.content.push_back({a.width, a.height});
    }
    return sample;
}

// ---- Start size and place -------------------------------------------------------------------

double MainWindow::scale() const {
    // Takes the primary monitor, or the first one where the display names no primary. Without any
    // monitor the factor is 1, so callers can divide by the result.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1.0;
}

namespace {

// Converts logical to physical pixels: at scale 2, x 10 and width 800 become 20 and 1600. Negative
// sizes are cut to 0 before the cast, since unsigned they would wrap to huge values; negative
// positions are kept.
PhysicalRect physical(const GdkRectangle& r, double scale) {
    return {static_cast<std::int32_t>(std::lround(r.x * scale)),
            static_cast<std::int32_t>(std::lround(r.y * scale)),
            static_cast<std::uint32_t>(std::max(0L, std::lround(r.width * scale))),
            static_cast<std::uint32_t>(std::max(0L, std::lround(r.height * scale)))};
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
    // Each monitor is converted with its own factor, unlike the window methods, which use scale().
    double scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle bounds;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    return {physical(bounds, scale), physical(work, scale), scale};
}

}  // namespace

std::optional<WindowSizeConfig> MainWindow::main_window_config() {
    const WindowConfig& c = kMainWindowConfig;
    return WindowSizeConfig{static_cast<double>(c.width), static_cast<double>(c.height),
                            static_cast<double>(c.min_width), static_cast<double>(c.min_height)};
}

std::optional<PhysicalPoint> MainWindow::cursor_position() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // A seat may have no pointer, for example with touch input alone.
    if (!pointer)
        return std::nullopt;
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    double s = scale();
    return PhysicalPoint{static_cast<std::int32_t>(std::lround(x * s)),
                         static_cast<std::int32_t>(std::lround(y * s))};
}

std::vector<MonitorInfo> MainWindow::monitors() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<MonitorInfo> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return out;
}

std::optional<MonitorInfo> MainWindow::primary_monitor() {
    GdkMonitor* monitor =
        gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_)));
    if (!monitor)
        return std::nullopt;
    return monitor_info(monitor);
}

// Fractions are cut off, so 899.6 becomes 899. The values are stored as well, so that a view
// created later starts with them.
void MainWindow::set_min_inner_size_logical(double width, double height) {
    min_width_ = static_cast<gint>(std::floor(width));
    min_height_ = static_cast<gint>(std::floor(height));
    if (view_)
        gtk_widget_set_size_request(GTK_WIDGET(view_), min_width_, min_height_);
}

void MainWindow::set_outer_position_physical(PhysicalPoint corner) {
    double s = scale();
    // The centring chosen at creation has to be switched off, or GTK would place the window itself
    // when it is shown. At scale 2 a corner of 300, 200 is moved to as 150, 100.
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, static_cast<gint>(corner.x / s), static_cast<gint>(corner.y / s));
}

void MainWindow::set_inner_size_physical(std::uint32_t width, std::uint32_t height) {
    double s = scale();
    // Rounded down so that the window never exceeds the size asked for, except for the lower limit
    // of 1 that GTK requires: 1601 at scale 2 gives 800.
    auto w = static_cast<gint>(std::max(1.0, std::floor(width / s)));
    auto h = static_cast<gint>(std::max(1.0, std::floor(height / s)));
    // The default size counts for a window not shown yet, the resize for one that already has a
    // size.
    gtk_window_set_default_size(window_, w, h);
    gtk_window_resize(window_, w, h);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> MainWindow::outer_size_physical() {
    // The window has no system frame: before it is mapped its outer size is its inner size.
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(window_, &width, &height);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    double s = scale();
    return std::pair{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
}

// ---- Navigation, new windows, drops ---------------------------------------------------------

bool MainWindow::handle_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Returning true means that the decision was made here; false leaves it to WebKit's default
    // handling.
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            const gchar* uri = webkit_uri_request_get_uri(req);
            // Navigation stays on the program's own origin. Addresses under the bridge prefix are
            // excluded too, although they share that origin, so they cannot be loaded as a page.
            if (uri && is_own_origin(uri) && !raw_path_of(uri).starts_with(kBridgePrefix))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return true;
        }
        // Refused at this stage; on_create returns null as a second stop for a view that is asked
        // for without this decision.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return true;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // Frames are not part of the page: no document loads into one.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                webkit_policy_decision_ignore(decision);
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

bool MainWindow::drag_carries_files(GdkDragContext* context) const {
    // A drag that starts inside the page stays the page's own.
    if (gtk_drag_get_source_widget(context) == GTK_WIDGET(view_))
        return false;
    // Equal names intern to the same atom, so comparing the atoms is enough. The target list
    // belongs to the context and is not freed.
    GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget.data());
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list)
            return true;
    }
    return false;
}

// The first motion of a file drag asks for the paths, and the enter event follows from
// handle_drag_data once they arrive. Later motions send only the position. Drags without files
// return false and stay with WebKit.
bool MainWindow::handle_drag_motion(GdkDragContext* context, int x, int y, guint time) {
    if (!drag_carries_files(context))
        return false;
    drag_x_ = x;
    drag_y_ = y;
    if (!dragging_files_) {
        // The enter event carries the paths: ask for them first.
        dragging_files_ = true;
        dropping_ = false;
        gtk_drag_get_data(GTK_WIDGET(view_), context,
                          gdk_atom_intern_static_string(kUriListTarget.data()), time);
    } else {
        OrderedJson payload = {{"position", {{"x", x}, {"y", y}}}};
        emit(kEventDragOver, dump_compact(payload));
    }
    // GDK needs a status for each motion; this one tells the source that a copy would be accepted.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return true;
}

void MainWindow::handle_drag_leave(GdkDragContext* context) {
    if (!dragging_files_ && !drag_carries_files(context))
        return;
    // The signal has no return value to claim it with, so stopping the emission is what keeps
    // WebKit's own handler from seeing the file drag.
    g_signal_stop_emission_by_name(view_, "drag-leave");
    if (dropping_)
        return;  // GTK leaves just before it drops
    dragging_files_ = false;
    emit(kEventDragLeave, "null");
}

bool MainWindow::handle_drag_drop(GdkDragContext* context, int x, int y, guint time) {
    if (!drag_carries_files(context))
        return false;
    drag_x_ = x;
    drag_y_ = y;
    // Marks the next data delivery as the drop's, so handle_drag_data sends the drop event instead
    // of another enter event.
    dropping_ = true;
    gtk_drag_get_data(GTK_WIDGET(view_), context,
                      gdk_atom_intern_static_string(kUriListTarget.data()), time);
    return true;
}

// Serves both requests for data, the one on entering and the one on dropping; dropping_ tells them
// apart. With neither flag set the data belongs to a drag that WebKit handles.
void MainWindow::handle_drag_data(GdkDragContext* context, GtkSelectionData* data, guint time) {
    if (!dragging_files_ && !dropping_)
        return;  // WebKit's own drag
    g_signal_stop_emission_by_name(view_, "drag-data-received");
    OrderedJson paths = OrderedJson::array();
    // Data without URIs gives null. The event is then still sent, with an empty path list.
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u) {
            gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
            if (!file)
                continue;  // not a local file
            paths.push_back(path_to_utf8(std::filesystem::path(file)));
            g_free(file);
        }
        g_strfreev(uris);
    }
    // The position comes from the last motion or drop, because the callback drops the coordinates
    // that come with the data.
    OrderedJson payload = {{"paths", paths}, {"position", {{"x", drag_x_}, {"y", drag_y_}}}};
    if (dropping_) {
        // Both flags are cleared so that the next drag starts again with an enter event.
        dropping_ = false;
        dragging_files_ = false;
        // Reports success without asking the source to delete: the drop is a copy and the dragged
        // files stay where they are.
        gtk_drag_finish(context, TRUE, FALSE, time);
        emit(kEventDragDrop, dump_compact(payload));
    } else {
        emit(kEventDragEnter, dump_compact(payload));
    }
}

void MainWindow::handle_button_press(const GdkEventButton* event) {
    // GTK reports double and triple clicks as extra events on top of the plain presses; those are
    // skipped.
    if (event->type != GDK_BUTTON_PRESS)
        return;
    have_press_ = true;
    press_button_ = static_cast<int>(event->button);
    press_root_x_ = static_cast<int>(event->x_root);
    press_root_y_ = static_cast<int>(event->y_root);
    press_time_ = event->time;
}

// ---- Close and automation -------------------------------------------------------------------

bool MainWindow::handle_delete() {
    // True from the target keeps the window as it is. In both cases this method returns true,
    // which stops GTK's default of destroying the window.
    if (!target_.on_close_request())
        hide();  // the program is ending; the window goes at once
    // The window itself lives until the process ends.
    return true;
}

void MainWindow::handle_automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    std::string name(kPackageName);
    webkit_application_info_set_name(info, name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(kVersionParts.major),
                                        static_cast<guint64>(kVersionParts.minor),
                                        static_cast<guint64>(kVersionParts.patch));
    // The session keeps its own reference to the info, so the local one is released.
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    connect(session, "create-web-view", &on_automation_create_view, this);
}

void MainWindow::handle_automation_close() {
    target_.on_automation_close();
}

// ---- The page's web process ending ----------------------------------------------------------

void MainWindow::handle_web_process_terminated(WebKitWebProcessTerminationReason reason) {
    // The program never ends the process itself; should it ever, it means to.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "het bo nho" : "bi loi";
    // restarts_ weighs the time of this end against earlier ones and gives the pause before the
    // next load, or nothing when the page should stay down.
    const auto wait = restarts_.on_end(std::chrono::steady_clock::now());
    if (!wait) {
        write_log(kLogError, std::string("trang dung (") + why + ") qua nhieu lan, khong tai lai");
        return;
    }
    write_log(kLogError, std::string("trang dung (") + why + "), tai lai sau " +
                             std::to_string(wait->count()) + " ms");
    // Never from inside the signal: the view is still tearing the old process down.
    if (reload_source_)
        g_source_remove(reload_source_);
    // The id is kept so that the destructor, or another end before the timer fires, can cancel it.
    // At most one reload is therefore pending.
    reload_source_ = g_timeout_add(static_cast<guint>(wait->count()), &on_reload_after_end, this);
}

void MainWindow::reload_after_end() {
    // Cleared before loading because this source is about to be removed; a stale id would later be
    // passed to g_source_remove. The load then reuses the existing view.
    reload_source_ = 0;
    load_start_page();
}

}  // namespace mirvo::shell::gtk
