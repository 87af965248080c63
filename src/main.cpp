#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli/cli.h"
#include "shell/start.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWindowModule = "mirvo-image-window.so";

// The window mode lives in a module of its own: the toolkit's libraries take a batch from the
// command line about a tenth of a second just to load. It sits beside the program in the build
// tree and in the library folder once installed; both places are found from the program's own
// path, never from the environment or the working folder.
[[noreturn]] void run_window_module(int argc, char** argv) {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        mirvo::shell::fail_start("mirvo-image: the program's own path is unknown: " + ec.message());
    const fs::path folder = program.parent_path();
    const fs::path places[] = {folder / kWindowModule,
                               (folder / MIRVO_WINDOW_MODULE_DIR / kWindowModule).lexically_normal()};
    std::string why;
    for (const fs::path& place : places) {
        if (!fs::exists(place, ec))
            continue;
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* text = ::dlerror();
            why = text != nullptr ? text : place.string();
            break;
        }
        using Entry = void (*)(int, char**);
        auto* entry = reinterpret_cast<Entry>(::dlsym(module, "mirvo_window_main"));
        if (entry == nullptr) {
            why = place.string() + ": no window entry";
            break;
        }
        entry(argc, argv);
        mirvo::shell::end_process(mirvo::shell::kExitOk);  // the entry never returns
    }
    if (why.empty())
        why = "not found beside the program nor in " + places[1].parent_path().string();
    mirvo::shell::fail_start("mirvo-image: the window module cannot be loaded: " + why);
}

}  // namespace

// Start-up: the mode is chosen from the arguments alone, before anything is read or opened.
int main(int argc, char** argv) {
    try {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        if (mirvo::cli::wants_cli_mode(args))
            mirvo::cli::run_cli(args);
        run_window_module(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirvo-image: %s\n", e.what());
        return 101;
    }
}
