/*
 * Decides what a window's close request leads to and carries it out. decide_close is a pure
 * function of its arguments, while on_close_requested gathers the state, performs the effects
 * through CloseActions and reports whether the window stays open.
 */
#include "shell/close.h"

#include <algorithm>

#include "base/event_names.h"
#include "base/settings.h"
#include "shell/app_info.h"
#include "shell/start.h"

namespace mirvo::shell {

CloseDecision decide_close(bool batch_running, std::string_view window_label, bool close_to_tray,
                           std::span<const std::string> process_args) {
    // Tested first, so a running batch holds back even a close that would otherwise end the
    // program.
    if (batch_running)
        return {.prevent = true, .ask_page = true};
    if (window_label != kMainWindowConfig.label)
        return {};
    const bool from_vantor =
        std::ranges::any_of(process_args, [](const std::string& a) { return a == kFromVantorArg; });
    if (close_to_tray && !from_vantor)
        return {.prevent = true, .hide = true};
    return {.exit = true};
}

bool on_close_requested(CloseActions& actions, std::string_view window_label,
                        std::span<const std::string> process_args) {
    // Read once, so the settings check and the decision work from the same answer.
    const bool running = actions.is_batch_running();
    // The settings are read only when they can matter, as the handler's order has it.
    const bool to_tray =
        !running && window_label == kMainWindowConfig.label && settings_snapshot().close_to_tray;
    const CloseDecision d = decide_close(running, window_label, to_tray, process_args);
    if (d.ask_page)
        actions.emit(kEventCloseAsk, "null");
    if (d.hide)
        actions.hide_window(window_label);
    // An exit leaves prevent false, so the window's own close goes ahead as well.
    if (d.exit)
        actions.request_exit(kExitOk);
    return d.prevent;
}

}  // namespace mirvo::shell
