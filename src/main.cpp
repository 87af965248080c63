#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/cli/cli.h"

// Start-up: the mode is chosen from the arguments alone, before anything is read or opened.
int main(int argc, char** argv) {
    try {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        if (mirvo::cli::wants_cli_mode(args))
            mirvo::cli::run_cli(args);
        // The window is not built yet; a start without a batch option shows how to run one.
        mirvo::cli::run_cli({"--help"});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirvo-image: %s\n", e.what());
        return 101;
    }
}
