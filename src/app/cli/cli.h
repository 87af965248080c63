#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch/job.h"
#include "app/batch/run.h"
#include "app/opts/opts.h"
#include "base/json.h"
#include "base/result.h"

namespace mirvo::cli {

/// Exit codes of the command-line mode.
inline constexpr int kExitDone = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitFailedImages = 2;

/// Receives one output line, without its line feed.
using LineOut = std::function<void(std::string_view line)>;

/// Test seams of the command-line mode: what it uses of the rest of the program. The defaults
/// are the program's own; tests replace single pieces.
struct CliSeams {
    /// Every preset, built-in ones first, as JSON objects with "id", "name" and "builtin".
    std::function<std::vector<Json>()> list_presets;
    /// The options of the preset with this id or name, or nothing.
    std::function<std::optional<opts::Opts>(std::string_view text)> find_preset;
    /// The options of a preset file, or the reader's message key.
    std::function<Result<opts::Opts>(const std::filesystem::path& path)> read_preset_file;
    /// Runs a whole batch on the calling thread.
    std::function<Result<batch::BatchSummary>(const batch::BatchJob&, const batch::ProgressFn&)>
        run_batch;
};

/// The seams as the real program has them.
CliSeams default_seams();

/// True when the arguments (without the program path) ask for the command-line mode: one of
/// them is exactly "--preset", "--list-presets" or "--help".
bool wants_cli_mode(const std::vector<std::string>& args);

/// What the per-image printer needs: the job's items (to find a source by id), the output
/// form and where lines go.
struct PrintContext {
    const std::vector<batch::ImageItem>* items = nullptr;
    bool json = false;
    LineOut out;
};

/// Prints one line per finished image, as text or as a JSON object.
void print_cli_result(const PrintContext& ctx, const std::vector<batch::ItemResult>& results);

/// Runs the command-line mode over the arguments (without the program path): help, preset list
/// or one batch. Sets the language from settings.json, writes every line to `out` and returns
/// the exit code.
int run_cli_mode(const std::vector<std::string>& args, const LineOut& out, const CliSeams& seams);

/// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no
/// file the run opens later takes one of those numbers (the lines printed to standard output
/// would otherwise land inside an output image).
void keep_standard_streams_open();

/// The command-line mode of the program: runs it on standard output and ends the process with
/// its exit code.
[[noreturn]] void run_cli(const std::vector<std::string>& args);

}  // namespace mirvo::cli
