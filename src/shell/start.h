#pragma once

// The window-mode start: the decisions taken from the process arguments and environment
// before anything touches the display, and the ways the process ends.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/single_instance.h"

namespace mirvo::shell {

/// Every exit the program asks for itself (tray "quit", `quit_app`, the close handler, a
/// second launch that handed over to the running instance).
inline constexpr int kExitOk = 0;
/// A start that fails before or during the set-up step.
inline constexpr int kExitStartFailed = 101;

/// The argument that starts the window hidden; also the autostart entry's only argument.
inline constexpr std::string_view kHiddenArg = "--hidden";
/// The stack reserve of the thread that builds the application context.
inline constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;

inline constexpr std::string_view kThreadFailText = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextFailText =
    "the generated application context failed during its creation";
inline constexpr std::string_view kBuildFailText = "khong chay duoc app";
inline constexpr std::string_view kSetupFailPrefix = "Failed to setup app: ";

/// The process arguments as text, the program path first; a byte sequence that is not UTF-8
/// becomes U+FFFD. The window mode keeps this copy, since the toolkit's own start takes its
/// options out of argv.
std::vector<std::string> process_arguments(int argc, const char* const* argv);

/// True when any argument, the program path included, is exactly "--hidden".
bool hidden_start_requested(std::span<const std::string> argv_with_program);

/// Whether the single-instance guard is used: `test_switch` is the value of
/// "MIRVO_IMAGE_TEST" (null when unset). Only the exact bytes "1" switch the guard off.
bool single_instance_wanted(const char* test_switch);

/// The single-instance guard of window mode, run before anything touches the display.
/// `test_switch` is the value of "MIRVO_IMAGE_TEST" (null when unset); with exactly "1" the
/// guard is skipped and the result is null. Otherwise it claims `instance_folder()`: a launch
/// that handed over to a running instance ends the process here with 0; a guard that cannot be
/// set up, or a running instance that does not answer, ends it with 101 and
/// "khong chay duoc app: <why>". The first instance gets its listener, to `start` with the
/// program's callback (which shows the main window) and keep until the process ends.
std::unique_ptr<InstanceServer> guard_single_instance(std::span<const std::string> args,
                                                      const char* test_switch);

/// The stderr line of a context thread that could not be created: the fixed text, ": " and
/// the system's text for `err`.
std::string thread_failure_message(int err);
/// "khong chay duoc app: " followed by the reason.
std::string build_failure_message(std::string_view why);
/// "Failed to setup app: " followed by the error's text: its arguments joined by ": ", or its
/// key when it has none.
std::string setup_failure_message(const Error& error);

/// Runs `fn` on a new thread whose stack reserve is `stack_bytes` and waits for it. Fails with
/// the `thread_failure_message` text (as the error's one argument) when the thread cannot
/// be created; `fn` has then not run.
Result<void> run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& fn);

/// Ends the process with `code` at once: flushes stdout and stderr and calls `_exit`, so no
/// static destructor runs under a live worker thread. Used after the event loop and for every
/// exit the program asks for.
[[noreturn]] void end_process(int code);

/// Writes `message` and a line break to stderr and ends the process with 101.
[[noreturn]] void fail_start(std::string_view message);

}  // namespace mirvo::shell
