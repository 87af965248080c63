#include "shell/gtk/window_mode.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "base/data_dir.h"
#include "base/log.h"
#include "shell/app_info.h"
#include "shell/assets.h"
#include "shell/gtk/glib_util.h"
#include "shell/gtk/gtk_host.h"
#include "shell/setup.h"
#include "shell/start.h"

namespace mirvo::shell::gtk {
namespace {

/// What the window needs before GTK starts. Fails when the page is not among the embedded
/// files, which only a broken build can cause.
struct AppContext {
    WebOptions web;
    bool complete = false;
};

AppContext build_app_context() {
    AppContext context;
    const char* test_switch = std::getenv(std::string(kTestSwitch).c_str());
    bool test_run = test_switch && std::string_view(test_switch) == "1";
    context.web.data_folder = app_data_dir();
    context.web.automation_allowed = test_run;
    // WebKitWebDriver starts the program with the address of its inspector server; only then
    // is the view made for the driver's session.
    context.web.controlled_by_automation = test_run && std::getenv("WEBKIT_INSPECTOR_SERVER");
    context.web.console_to_stderr = test_run;
    context.complete = resolve_asset(asset_table(), std::string(kMainWindowConfig.page)) != nullptr;
    return context;
}

std::string error_text(const Error& error) {
    return error.args.empty() ? error.wire() : error.args.front();
}

}  // namespace

void run_window_mode(int argc, char** argv) {
    mark_start_instant();
    std::vector<std::string> args = process_arguments(argc, argv);
    const bool hidden = hidden_start_requested(args);

    // One window-mode process per user, decided before the display is opened.
    std::unique_ptr<InstanceServer> instance =
        guard_single_instance(args, std::getenv(std::string(kTestSwitch).c_str()));

    AppContext context;
    auto built =
        run_on_large_stack(kContextStackBytes, [&context] { context = build_app_context(); });
    if (!built.has_value())
        fail_start(error_text(built.error()));
    if (!context.complete)
        fail_start(kContextFailText);

    g_set_prgname(std::string(kIdentifier).c_str());
    g_set_application_name(std::string(kProductName).c_str());
    if (!gtk_init_check(&argc, &argv))
        fail_start(build_failure_message("cannot open the display"));

    // Never destroyed: the process ends with _exit after the loop.
    auto* host = new GtkHost(args, context.web);
    if (instance)
        instance->start([host] { host->on_second_instance(); });

    // The loop is ready: the set-up step runs before any page call is dispatched.
    auto setup_done = setup(*host, hidden);
    if (!setup_done.has_value())
        fail_start(setup_failure_message(setup_done.error()));

    // The page loads only once the set-up has succeeded: loading starts the web processes,
    // which make the view's data folders, and a failed start leaves nothing behind. The
    // window wears the stored theme's background from its first frame on.
    host->apply_page_background();
    host->main_window().load_start_page();

    gtk_main();
    close_main_queue();
    end_process(host->exit_code());
}

}  // namespace mirvo::shell::gtk
