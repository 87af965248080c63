#pragma once

// The main window: a frameless GTK window holding the web view that shows the embedded page,
// the page's own URI scheme (its files and its command calls), the navigation and drop rules,
// and the WebDriver hook of test runs. Everything here runs on the GTK main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/commands/call.h"
#include "base/json.h"
#include "shell/page_restart.h"
#include "shell/reveal.h"
#include "shell/window_geometry.h"

namespace mirvo::shell::gtk {

/// Where the page's calls and the window's close requests go.
class BridgeTarget {
public:
    virtual ~BridgeTarget() = default;
    /// A command call from our own page.
    virtual void on_command(commands::Call call) = 0;
    /// A call of one of the shell's own operations ("window.start_dragging") from our page.
    virtual void on_shell_op(std::string_view op, const Json& args, commands::Respond respond) = 0;
    /// A close request of the window; true keeps the window alive (it may be hidden).
    virtual bool on_close_request() = 0;
    /// The automation session closed the window: the test run is over.
    virtual void on_automation_close() = 0;
};

struct WebOptions {
    /// The data folder: the web view's data and caches live below it.
    std::filesystem::path data_folder;
    /// WebDriver may drive the program (test runs only).
    bool automation_allowed = false;
    /// The view is created for a WebDriver session that started the program.
    bool controlled_by_automation = false;
    /// The page's console goes to the web process's stderr (test runs only).
    bool console_to_stderr = false;
};

class MainWindow : public WindowPlatform {
public:
    MainWindow(const WebOptions& options, BridgeTarget& target);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    /// The web view, or null before `load_start_page`.
    WebKitWebView* view() const { return view_; }

    /// Makes the web view (and with it the view's data folders) when it is not there yet,
    /// then starts loading the page of the window's configuration. Until then the window is
    /// empty, and nothing of the view exists on disk.
    void load_start_page();

    /// Gives the window and the view the page's background (`#rrggbb`), so that whatever they
    /// show before the page has drawn at their size has the page's colour.
    void set_page_background(std::string_view colour);

    /// Whether the toolkit's colour scheme is dark, as the view reports it to the page.
    bool system_prefers_dark() const;

    /// Whether the view shows a page of our own origin.
    bool page_is_ours() const;

    /// Sends an event to the page: `__emit(event, payload)` with both as arguments, never as
    /// script text. Dropped while the view shows anything but our page.
    void emit(std::string_view event, std::string_view payload_json);

    /// Unminimizes, shows and focuses the window.
    void present();
    void hide();
    void minimize();
    /// Restores a maximized window, maximizes any other.
    void toggle_maximize();
    /// Asks for the close request that the window manager's close button would send.
    void request_close();
    /// Moves the window with the pointer, from the last button press on the page.
    void start_dragging();

    /// The window's client size and the web view's, or nothing before the window has a native
    /// window of its own.
    std::optional<FitSample> sample_fit() const;

    // WindowPlatform: the start size and place.
    std::optional<WindowSizeConfig> main_window_config() override;
    std::optional<PhysicalPoint> cursor_position() override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<MonitorInfo> primary_monitor() override;
    void set_min_inner_size_logical(double width, double height) override;
    void set_outer_position_physical(PhysicalPoint corner) override;
    void set_inner_size_physical(std::uint32_t width, std::uint32_t height) override;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size_physical() override;

    // Signal handlers (C callbacks reach them through these).
    void handle_scheme_request(WebKitURISchemeRequest* request);
    bool handle_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool handle_drag_motion(GdkDragContext* context, int x, int y, guint time);
    void handle_drag_leave(GdkDragContext* context);
    bool handle_drag_drop(GdkDragContext* context, int x, int y, guint time);
    void handle_drag_data(GdkDragContext* context, GtkSelectionData* data, guint time);
    void handle_button_press(const GdkEventButton* event);
    void handle_automation_started(WebKitAutomationSession* session);
    bool handle_delete();
    void handle_automation_close();
    void handle_web_process_terminated(WebKitWebProcessTerminationReason reason);
    void reload_after_end();

private:
    void serve_asset_request(WebKitURISchemeRequest* request, std::string_view raw_path);
    void serve_bridge_request(WebKitURISchemeRequest* request, std::string_view raw_path);
    void create_view();
    bool drag_carries_files(GdkDragContext* context) const;
    double scale() const;

    BridgeTarget& target_;
    const bool automation_controlled_;
    const WebOptions options_;
    WebKitWebContext* context_ = nullptr;  // owned
    GtkWindow* window_ = nullptr;          // owned by GTK's toplevel list
    WebKitWebView* view_ = nullptr;        // owned by the window
    GtkCssProvider* background_ = nullptr;  // owned; the window's background rule
    GdkRGBA background_colour_{};
    bool background_set_ = false;
    // The view's minimum size, kept for a view made after the window was sized.
    gint min_width_ = 0;
    gint min_height_ = 0;

    // The file drag in progress over the view.
    bool dragging_files_ = false;
    bool dropping_ = false;
    int drag_x_ = 0;
    int drag_y_ = 0;

    // The last button press on the view, for a window move the page asks for afterwards.
    bool have_press_ = false;
    int press_button_ = 1;
    int press_root_x_ = 0;
    int press_root_y_ = 0;
    guint32 press_time_ = 0;

    // Loading the page again after its web process ended.
    PageRestarts restarts_;
    guint reload_source_ = 0;
};

}  // namespace mirvo::shell::gtk
