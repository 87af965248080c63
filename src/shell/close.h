#pragma once

// What happens when a window of the program is asked to close (its own close button through
// `win_action`, Alt+F4, or the system).

#include <span>
#include <string>
#include <string_view>

namespace mirvo::shell {

/// The argument that makes the main window's close end the program although `close_to_tray`
/// is on; compared whole and case-sensitively.
inline constexpr std::string_view kFromVantorArg = "--from-vantor";

/// The outcome of one close request.
struct CloseDecision {
    /// The window stays open.
    bool prevent = false;
    /// Send "img-close-ask" to every page.
    bool ask_page = false;
    /// Hide the window (it stays alive).
    bool hide = false;
    /// End the program with code 0.
    bool exit = false;
    bool operator==(const CloseDecision&) const = default;
};

/// In order: a running batch keeps every window open and asks the page; a window other than
/// "main" closes as usual; the main window hides when `close_to_tray` holds and no argument is
/// "--from-vantor"; otherwise the close goes through and the program ends with 0.
CloseDecision decide_close(bool batch_running, std::string_view window_label, bool close_to_tray,
                           std::span<const std::string> process_args);

/// What the close handler needs of the desktop shell, on the main thread.
class CloseActions {
public:
    virtual ~CloseActions() = default;
    /// Whether the running-batch slot is taken.
    virtual bool is_batch_running() = 0;
    /// Sends an event to every page; a failure is ignored.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    /// Hides the window with this label; a failure is ignored.
    virtual void hide_window(std::string_view label) = 0;
    /// Ends the program with `code` through the event loop, or at once when the loop cannot
    /// be asked.
    virtual void request_exit(int code) = 0;
};

/// Handles a close request of the window `window_label`: reads the batch slot and a fresh
/// settings copy, carries out `decide_close` and returns whether the close is prevented (the
/// GTK delete-event handler returns this).
bool on_close_requested(CloseActions& actions, std::string_view window_label,
                        std::span<const std::string> process_args);

}  // namespace mirvo::shell
