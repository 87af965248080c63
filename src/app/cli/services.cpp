// The command-line mode wired to the real program.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

#include "app/cli/cli.h"
#include "app/opts/preset_file.h"
#include "app/opts/preset_store.h"
#include "base/i18n.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::cli {

CliSeams default_seams() {
    CliSeams s;
    s.list_presets = [] {
        std::vector<Json> list;
        Json all = opts::list_presets();
        for (auto& p : all)
            list.push_back(std::move(p));
        return list;
    };
    s.find_preset = [](std::string_view text) -> std::optional<opts::Opts> {
        auto found = opts::find_preset(text);
        if (!found)
            return std::nullopt;
        return std::move(found->opts);
    };
    s.read_preset_file = [](const std::filesystem::path& path) -> Result<opts::Opts> {
        MI_ASSIGN_OR_RETURN(opts::ImportedPreset file, opts::read_preset_file(path));
        return std::move(file.opts);
    };
    s.run_batch = [](const batch::BatchJob& job, const batch::ProgressFn& progress) {
        return batch::run_batch(job, progress);
    };
    return s;
}

void keep_standard_streams_open() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open gives the lowest free number, which is this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup3(opened, fd, 0);
            ::close(opened);
        }
    }
}

void run_cli(const std::vector<std::string>& args) {
    // With no standard output (started with it closed) the lines are lost, not written into
    // the first file the run opens; the exit code still reports the outcome.
    keep_standard_streams_open();
    // A reader that closes the pipe early must not end the process before the exit code.
    std::signal(SIGPIPE, SIG_IGN);
    const LineOut out = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    int code = kExitError;
    try {
        code = run_cli_mode(args, out, default_seams());
    } catch (const std::exception&) {
        // Nothing below throws on purpose; a library that does leaves a broken run.
        out(t(kImgCliError) + ": " + translate_message(kImgErrBroken));
        code = kExitError;
    }
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace mirvo::cli
