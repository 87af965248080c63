// The window as a loadable module: the one symbol the program looks up after dlopen. Every
// other symbol of the module stays inside it.

#include "shell/gtk/window_mode.h"

extern "C" __attribute__((visibility("default"))) [[noreturn]] void mirvo_window_main(int argc,
                                                                                       char** argv) {
    mirvo::shell::gtk::run_window_mode(argc, argv);
}
