#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "shell/gtk/window_mode.h"

// Start-up: the mode is chosen from the arguments alone, before anything is read or opened.
int main(int argc, char** argv) {
    try {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        if (mirvo::cli::wants_cli_mode(args))
            mirvo::cli::run_cli(args);
        mirvo::shell::gtk::run_window_mode(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirvo-image: %s\n", e.what());
        return 101;
    }
}
