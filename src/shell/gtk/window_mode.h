#pragma once

namespace mirvo::shell::gtk {

/// The program with its window: the single-instance guard (before anything touches the
/// display), the application context on its own large-stack thread, GTK, the main window and
/// its page, the set-up step and the main loop. Never returns: the process ends with the code
/// the program asked for (0), or with 101 and a message on stderr when the start fails.
[[noreturn]] void run_window_mode(int argc, char** argv);

}  // namespace mirvo::shell::gtk
