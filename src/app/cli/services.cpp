// The command-line mode wired to the real program.
#include "app/cli/cli.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/opts/presets.h"
#include "base/i18n.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::cli {

namespace {

std::string folded(std::string_view text) { return to_lower_full(trim_white_space(text)); }

}  // namespace

CliServices default_services() {
    CliServices s;
    s.list_presets = [] {
        std::vector<Json> list;
        for (const auto& p : opts::builtin_presets()) {
            list.push_back(Json{{"builtin", true}, {"id", p.id}, {"name", p.name},
                                {"nameEn", p.name_en}});
        }
        return list;
    };
    s.find_preset = [](std::string_view text) -> std::optional<opts::Opts> {
        const std::string key = folded(text);
        for (auto& p : opts::builtin_presets()) {
            if (key == p.id || key == folded(p.name) || key == folded(p.name_en)) {
                return std::move(p.opts);
            }
        }
        return std::nullopt;
    };
    s.read_preset_file = [](const std::filesystem::path&) -> Result<opts::Opts> {
        return fail(kImgErrPresetFile);
    };
    s.run_batch = [](const batch::BatchJob& job, const batch::ProgressFn& progress) {
        return batch::run_batch(job, progress);
    };
    return s;
}

void run_cli(const std::vector<std::string>& args) {
    // A reader that closes the pipe early must not end the process before the exit code.
    std::signal(SIGPIPE, SIG_IGN);
    const LineOut out = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    int code = kExitError;
    try {
        code = run_cli_mode(args, out, default_services());
    } catch (const std::exception&) {
        // Nothing below throws on purpose; a library that does leaves a broken run.
        out(t(kImgCliError) + ": " + translate_message(kImgErrBroken));
        code = kExitError;
    }
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace mirvo::cli
