/*
 * Connects the platform-neutral parts of the program to one GTK main window, its dialogs and its
 * tray icon. Commands arrive from the page through on_command and go to the dispatcher; events
 * travel back through emit, which hands them to the main loop. Work that touches GTK from other
 * threads is posted there, and callers that need a result wait for it. A few methods test for the
 * main thread first, so that they can act directly.
 */
#include "shell/gtk/gtk_host.h"

#include <future>
#include <thread>
#include <utility>

#include <gtk/gtk.h>

#include "app/commands/batch_job.h"
#include "app/commands/tasks.h"
#include "base/settings.h"
#include "shell/app_info.h"
#include "shell/gtk/file_manager.h"
#include "shell/gtk/glib_util.h"
#include "shell/page_look.h"
#include "shell/security.h"
#include "shell/start.h"

namespace mirvo::shell::gtk {
namespace {

std::unique_ptr<AutostartPlatform> make_autostart() {
    // Without the program's own path the entry cannot be written; enabling then fails and is
    // logged by the sync, as any other failed change.
    auto program = current_program_path();
    return std::make_unique<DesktopEntryAutostart>(
        autostart_entry_path(), program.has_value() ? *program : std::filesystem::path());
}

commands::AppFacts facts_of(const std::vector<std::string>& args) {
    commands::AppFacts facts;
    facts.name = std::string(kProductName);
    facts.version = std::string(kVersion);
    facts.identifier = std::string(kIdentifier);
    facts.args = args;
    return facts;
}

}  // namespace

// Members are built in the order of their declaration, which matters here: dialogs_ needs the
// finished window, and the dispatcher reads args_. MainWindow receives *this before the host is
// complete and only stores the reference while constructing.
GtkHost::GtkHost(std::vector<std::string> args, const WebOptions& web)
    : args_(std::move(args)),
      autostart_(make_autostart()),
      window_(std::make_unique<MainWindow>(web, *this)),
      dialogs_(window_->window()),
      tray_(*this),
      dispatcher_(std::make_unique<commands::Dispatcher>(*this, facts_of(args_))) {}

GtkHost::~GtkHost() = default;

void GtkHost::apply_page_background() {
    window_->set_page_background(
        page_background(settings_snapshot().theme, window_->system_prefers_dark()));
}

void GtkHost::on_second_instance() {
    post_to_main([this] { show_main_window(); });
}

// ---- commands::Host -------------------------------------------------------------------------

bool GtkHost::post_to_main(std::function<void()> fn) {
    return invoke_on_main(std::move(fn));
}

void GtkHost::request_exit(int code) {
    // The code is stored before the quit is posted, so it is in place when the loop ends. When the
    // queue takes no more work there is no loop left to stop, and the process is ended directly.
    exit_code_.store(code);
    if (!invoke_on_main([] { gtk_main_quit(); }))
        end_process(code);
}

void GtkHost::window_action(std::string_view window, std::string_view action) {
    // Other window labels and unknown actions are ignored without an answer.
    if (window != kMainWindowConfig.label)
        return;
    if (action == "min")
        window_->minimize();
    else if (action == "max")
        window_->toggle_maximize();
    else if (action == "hide")
        window_->hide();
    else if (action == "close")
        window_->request_close();
}

void GtkHost::reveal_when_ready() {
    wait_content_fit(*this);
}

std::vector<std::filesystem::path> GtkHost::pick(const commands::PickDialog& dialog) {
    return run_dialog(window_->window(), pick_request(dialog));
}

Result<void> GtkHost::reveal_file(const std::filesystem::path& file) {
    return reveal_in_file_manager(file);
}

void GtkHost::open_folder(const std::filesystem::path& folder) {
    open_in_file_manager(folder);
}

void GtkHost::rebuild_tray_menu() {
    tray_.set_menu(build_tray_menu());
}

void GtkHost::sync_autostart() {
    // The qualifier is needed: the member of the same name hides the free function. The same holds
    // for show_main_window and is_batch_running below, where an unqualified call would find the
    // member.
    shell::sync_autostart(*autostart_);
}

void GtkHost::emit(std::string_view event, std::string_view payload_json) {
    // Both views are copied into strings, because the closure runs after the caller's buffers may
    // be gone.
    post_to_main([this, e = std::string(event), p = std::string(payload_json)] {
        // A new theme repaints the page; the window behind it follows, so a later resize
        // shows no edge of the old colour.
        if (e == kEventSettingsChanged)
            apply_page_background();
        window_->emit(e, p);
    });
}

// ---- SetupPlatform --------------------------------------------------------------------------

Result<void> GtkHost::create_tray(const TrayIconSpec& spec) {
    return tray_.create(spec);
}

Result<void> GtkHost::start_reveal_fallback(bool hidden) {
    if (!commands::start_detached_thread([this, hidden] { reveal_fallback(*this, hidden); },
                                         commands::kTaskStack))
        return fail(std::string(kThreadFailText));
    return ok();
}

// ---- RevealPlatform -------------------------------------------------------------------------

void GtkHost::present_main_window() {
    // On the main thread the window is shown before this returns; from another thread the request
    // is only queued.
    if (g_main_context_is_owner(g_main_context_default()))
        window_->present();
    else
        post_to_main([this] { window_->present(); });
}

std::optional<FitSample> GtkHost::sample_fit() {
    // The main thread must answer directly: waiting for a task in its own queue would block the
    // loop that has to run it.
    if (g_main_context_is_owner(g_main_context_default()))
        return window_->sample_fit();
    // std::function needs a copyable closure and a promise can only be moved, so it is shared.
    // That also keeps it alive until the posted task has set the value.
    auto promise = std::make_shared<std::promise<std::optional<FitSample>>>();
    auto future = promise->get_future();
    if (!post_to_main([this, promise] { promise->set_value(window_->sample_fit()); }))
        return std::nullopt;
    return future.get();
}

void GtkHost::sleep_for(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

// ---- TrayActions, CloseActions --------------------------------------------------------------

void GtkHost::show_main_window() {
    shell::show_main_window(*this);
}

bool GtkHost::is_batch_running() {
    return commands::is_batch_running();
}

void GtkHost::hide_window(std::string_view label) {
    if (label == kMainWindowConfig.label)
        window_->hide();
}

// ---- BridgeTarget ---------------------------------------------------------------------------

void GtkHost::on_command(commands::Call call) {
    // Taken before the call is moved away, since an unknown command still has to be answered by
    // name.
    commands::Respond respond = call.respond;
    std::string name = call.name;
    if (!dispatcher_->invoke(std::move(call)))
        respond(commands::Reply::reject(commands::Dispatcher::not_found_text(name)));
}

void GtkHost::on_shell_op(std::string_view op, const Json& /*args*/, commands::Respond respond) {
    // Permission is tested before the operation is looked at, so a refused name gets the refusal
    // text and not "not available".
    if (!page_may_call(op)) {
        respond(commands::Reply::reject(refused_operation_text(op)));
        return;
    }
    if (op == kOpStartDragging) {
        window_->start_dragging();
    } else if (op == kOpToggleMaximize) {
        window_->toggle_maximize();
    } else if (op != kOpListen && op != kOpUnlisten) {
        // Listening lives in the page's bridge; the other granted operations are queries that
        // this shell does not offer.
        respond(commands::Reply::reject(std::string(op) + " not available"));
        return;
    }
    // Listen and unlisten fall through to here and are answered with null without any work in the
    // shell.
    respond(commands::Reply::resolve(commands::Answer::null()));
}

bool GtkHost::on_close_request() {
    // A false result tells MainWindow::handle_delete to hide the window because the program is
    // ending.
    return on_close_requested(*this, kMainWindowConfig.label, args_);
}

void GtkHost::on_automation_close() {
    request_exit(kExitOk);
}

}  // namespace mirvo::shell::gtk
