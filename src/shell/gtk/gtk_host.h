#pragma once

// The desktop shell on GTK: what the commands, the set-up step, the reveal, the tray and the
// close handler need of the platform, over one main window.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/commands/host.h"
#include "shell/autostart.h"
#include "shell/close.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/tray_icon.h"
#include "shell/reveal.h"
#include "shell/setup.h"
#include "shell/tray.h"

namespace mirvo::shell::gtk {

class GtkHost final : public commands::Host,
                      public SetupPlatform,
                      public RevealPlatform,
                      public TrayActions,
                      public CloseActions,
                      public BridgeTarget {
public:
    /// `args` are the process arguments, the program path first.
    GtkHost(std::vector<std::string> args, const WebOptions& web);
    ~GtkHost() override;

    MainWindow& main_window() { return *window_; }
    /// The code the process ends with after the main loop.
    int exit_code() const { return exit_code_.load(); }

    /// A later launch asked for the window (any thread).
    void on_second_instance();

    /// Gives the window the page's background of the stored theme (main thread).
    void apply_page_background();

    // commands::Host (SettingsHost included)
    bool post_to_main(std::function<void()> fn) override;
    void request_exit(int code) override;
    void window_action(std::string_view window, std::string_view action) override;
    void reveal_when_ready() override;
    std::vector<std::filesystem::path> pick(const commands::PickDialog& dialog) override;
    opts::FileDialogPlatform& file_dialogs() override { return dialogs_; }
    Result<void> reveal_file(const std::filesystem::path& file) override;
    void open_folder(const std::filesystem::path& folder) override;
    void rebuild_tray_menu() override;
    void sync_autostart() override;
    void emit(std::string_view event, std::string_view payload_json) override;

    // SetupPlatform
    SettingsHost& settings_host() override { return *this; }
    AutostartPlatform& autostart() override { return *autostart_; }
    Result<void> create_tray(const TrayIconSpec& spec) override;
    WindowPlatform& window() override { return *window_; }
    Result<void> start_reveal_fallback(bool hidden) override;

    // RevealPlatform
    bool main_window_exists() override { return true; }
    void present_main_window() override;
    std::optional<FitSample> sample_fit() override;
    void sleep_for(std::chrono::milliseconds pause) override;

    // TrayActions
    void show_main_window() override;

    // CloseActions
    bool is_batch_running() override;
    void hide_window(std::string_view label) override;

    // BridgeTarget
    void on_command(commands::Call call) override;
    void on_shell_op(std::string_view op, const Json& args, commands::Respond respond) override;
    bool on_close_request() override;
    void on_automation_close() override;

private:
    const std::vector<std::string> args_;
    std::unique_ptr<AutostartPlatform> autostart_;
    std::unique_ptr<MainWindow> window_;
    GtkFileDialogs dialogs_;
    TrayIcon tray_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
    std::atomic<int> exit_code_{0};
};

}  // namespace mirvo::shell::gtk
