/*
 * Runs a batch from command-line arguments and returns the exit code. The language is set first,
 * because the help and every message after it are translated. Help and the preset list are
 * answered before the options are parsed; otherwise the arguments become a CliOptions, then a
 * BatchJob, which goes to the batch runner with a callback that prints each group of results, and
 * the summary comes last. Plain result, preset, summary and error lines pass through emit, while
 * JSON lines go out as serialised.
 */
#include "app/cli/cli.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "app/batch/inputs.h"
#include "app/batch/summary_json.h"
#include "base/data_dir.h"
#include "base/file_io.h"
#include "base/i18n.h"
#include "base/msg_keys.h"
#include "base/output_folders.h"
#include "base/settings.h"
#include "base/text.h"

namespace mirvo::cli {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOptPreset = "--preset";
constexpr std::string_view kOptIn = "--in";
constexpr std::string_view kOptOut = "--out";
constexpr std::string_view kOptThreads = "--threads";
constexpr std::string_view kOptJson = "--json";
constexpr std::string_view kOptListPresets = "--list-presets";
constexpr std::string_view kOptHelp = "--help";

// Equal to kMaxWorkers of the batch, but a larger request is refused here instead of being capped.
constexpr std::uint64_t kMaxThreads = 32;

/// The options the parser fills; each value is the raw argument bytes.
struct CliOptions {
    // Unset means the option was not given, which prepare_job reports as missing; a value that is
    // given but empty still counts as given.
    std::optional<std::string> preset;
    std::optional<std::string> in;
    std::optional<std::string> out;
    std::optional<std::string> threads;
};

// Compares whole arguments at every position, so an option's value counts too: in "--in --help"
// the second word is found as well.
bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
    for (const auto& a : args) {
        if (a == wanted)
            return true;
    }
    return false;
}

// Arguments are kept as their bytes so that a path that is not UTF-8 still opens; every line
// written is made valid text. A control character in a name or message (a line feed in a file
// name, a terminal escape) is written as a visible escape, so that it can neither start a line of
// its own nor drive the terminal.
void emit(const LineOut& out, std::string_view line) {
    out(escape_controls(lossy_utf8(line)));
}

// Must run before any text is translated. Whatever keeps a string "lang" from being read (no file,
// one over the cap, bad JSON, another type) ends in the default at the bottom, never in an error.
void set_lang_from_settings() {
    // The settings reader's rules: opened without blocking, a regular file within the cap.
    auto bytes = read_file_capped(app_data_dir() / "settings.json", kMaxSettingsFileBytes);
    if (bytes.has_value() && bytes->size() <= kMaxSettingsFileBytes) {
        std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // A byte-order mark is not JSON; the settings reader refuses it as well. JSON never
        // holds a raw NUL byte, but the parser takes one for the end of the text and would
        // ignore whatever follows it.
        if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
            text = "";
        auto parsed = parse_json(text, kImgErrIo);
        if (parsed.has_value() && parsed->is_object()) {
            auto it = parsed->find("lang");
            if (it != parsed->end() && it->is_string()) {
                set_lang(it->get<std::string>());
                return;
            }
        }
    }
    set_lang("vi");
}

// A repeated option keeps its last value: "--in a --in b" leaves "b". The first unknown argument
// fails the whole parse.
Result<CliOptions> parse_options(const std::vector<std::string>& args) {
    CliOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Skipped rather than stored, since run_cli_mode looks for this flag itself.
        if (a == kOptJson)
            continue;
        std::optional<std::string>* slot = nullptr;
        if (a == kOptIn) {
            slot = &o.in;
        } else if (a == kOptOut) {
            slot = &o.out;
        } else if (a == kOptPreset) {
            slot = &o.preset;
        } else if (a == kOptThreads) {
            slot = &o.threads;
        } else {
            return fail(kImgCliBadArg, a);
        }
        // The next argument is taken as the value whatever it looks like, so "--in --out" sets the
        // input to "--out"; only the end of the list counts as a missing value.
        if (i + 1 >= args.size())
            return fail(kImgCliNoValue, a);
        *slot = args[++i];
    }
    return o;
}

// Digits only, one optional leading "+", no spaces and no sign otherwise, within 64 bits.
std::optional<std::uint64_t> parse_threads(std::string_view text) {
    // Just one plus is removed: "+8" gives 8, while "++8" fails in the digit loop below.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t value = 0;
    // With only digits left, what can still fail here is a number too large for 64 bits, such as
    // 18446744073709551616.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Decides by the extension alone, ignoring ASCII case, without touching the disk: "a.MirvoImage"
// is a file. A bare ".mirvoimage" has no extension by the filesystem library's rules and so counts
// as a preset name.
bool is_preset_file_name(const std::string& value) {
    const std::string ext = fs::path(value).extension().native();
    constexpr std::string_view kExt = ".mirvoimage";
    // Equal lengths keep the index into kExt within range in the loop below.
    if (ext.size() != kExt.size())
        return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kExt[i])
            return false;
    }
    return true;
}

// std::to_chars ignores the locale, so the decimal mark is a point in every language. A value
// whose digits do not fit the buffer becomes "0".
std::string fixed_decimals(double value, int decimals) {
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

// A missing member becomes null, so every JSON preset line has the same three members.
Json preset_member(const Json& preset, const char* key) {
    auto it = preset.find(key);
    return it == preset.end() ? Json(nullptr) : *it;
}

void list_presets(const CliSeams& seams, bool json, const LineOut& out) {
    for (const Json& preset : seams.list_presets()) {
        if (json) {
            OrderedJson line = OrderedJson::object();
            line["builtin"] = preset_member(preset, "builtin");
            line["id"] = preset_member(preset, "id");
            line["name"] = preset_member(preset, "name");
            out(dump_compact(line));
            continue;
        }
        // A preset without a string name still prints a line, an empty one, so there is one line
        // for each preset.
        auto name = preset.find("name");
        emit(out, name != preset.end() && name->is_string() ? name->get<std::string>() : "");
    }
}

void print_summary(const batch::BatchSummary& sum, bool json, const LineOut& out) {
    if (json) {
        // The "summary" wrapper sets this line apart from the image lines, which have no such
        // member.
        out(dump_compact(Json{{"summary", batch::batch_summary_json(sum)}}));
        return;
    }
    constexpr double kMiB = 1048576.0;
    // The arguments fill the message by position, so their order must match its text. For example,
    // 1572864 bytes give "1.50" and 2345 ms give "2.3".
    Error msg{std::string(kImgCliSum),
              {std::to_string(sum.done), std::to_string(sum.total), std::to_string(sum.failed),
               fixed_decimals(static_cast<double>(sum.in_bytes) / kMiB, 2),
               fixed_decimals(static_cast<double>(sum.out_bytes) / kMiB, 2),
               fixed_decimals(static_cast<double>(sum.ms) / 1000.0, 1)}};
    emit(out, translate_message(msg.wire()));
}

// Checks the options and builds the job, the first failure winning.
Result<batch::BatchJob> prepare_job(const CliOptions& o, const CliSeams& seams) {
    if (!o.preset)
        return fail(kImgCliNeed, kOptPreset);
    if (!o.in)
        return fail(kImgCliNeed, kOptIn);
    if (!o.out)
        return fail(kImgCliNeed, kOptOut);

    // Leaving the option out and passing 0 mean the same: worker_count then derives the number
    // from the processors.
    std::uint64_t threads = 0;
    if (o.threads) {
        auto parsed = parse_threads(*o.threads);
        // Text that is no number and a number above 32 get the same message.
        if (!parsed || *parsed > kMaxThreads)
            return fail(kImgCliNoValue, kOptThreads);
        threads = *parsed;
    }

    batch::BatchJob job;
    // A value with the preset extension is only ever read as a file; a failed read is returned and
    // no lookup by name follows.
    if (is_preset_file_name(*o.preset)) {
        MI_ASSIGN_OR_RETURN(job.opts, seams.read_preset_file(fs::path(*o.preset)));
    } else {
        auto found = seams.find_preset(*o.preset);
        if (!found)
            return fail(kImgCliNoPreset, *o.preset);
        job.opts = std::move(*found);
    }

    struct stat st {};
    // Checked before collecting, so that a path that cannot be reached is reported as such and not
    // as a folder without images. stat follows links, so a dangling link fails too.
    if (::stat(o.in->c_str(), &st) != 0)
        return fail(kImgCliNoIn, *o.in);

    MI_ASSIGN_OR_RETURN(fs::path out_dir, batch::absolute_lexical(fs::path(*o.out)));

    batch::SeenKeys seen;
    batch::CollectedInputs found =
        batch::collect_inputs({fs::path(*o.in)}, kDefaultSubfolder, out_dir, seen);
    if (found.files.empty())
        return fail(kImgErrEmpty);

    // Each id is the item's position in the list, which lets print_cli_result find an item by
    // index. The paths are moved out, so found.files must not be read after this loop.
    job.items.reserve(found.files.size());
    for (std::size_t i = 0; i < found.files.size(); ++i) {
        job.items.push_back({std::move(found.files[i].path), std::move(found.files[i].root),
                             static_cast<std::uint32_t>(i)});
    }
    // The destination is always a folder here; the overwrite mode cannot be chosen from the
    // command line.
    job.dest = batch::Dest{batch::DestMode::Folder, "", out_dir.native()};
    job.threads = threads;
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    return job;
}

// Errors are plain text even when --json was given.
void print_error(const Error& e, const LineOut& out) {
    emit(out, t(kImgCliError) + ": " + translate_message(e.wire()));
}

}  // namespace

// --in, --out, --threads or --json alone do not select this mode.
bool wants_cli_mode(const std::vector<std::string>& args) {
    return has_arg(args, kOptPreset) || has_arg(args, kOptListPresets) || has_arg(args, kOptHelp);
}

void print_cli_result(const PrintContext& ctx, const std::vector<batch::ItemResult>& results) {
    static const std::vector<batch::ImageItem> kNoItems;
    const auto& items = ctx.items != nullptr ? *ctx.items : kNoItems;
    for (const batch::ItemResult& r : results) {
        // Ids are the items' positions; the search is only a guard against a stray id.
        const batch::ImageItem* item = nullptr;
        if (r.id < items.size() && items[r.id].id == r.id) {
            item = &items[r.id];
        } else {
            // Without a match the item stays null and the line is printed with an empty source
            // name.
            for (const auto& candidate : items) {
                if (candidate.id == r.id)
                    item = &candidate;
            }
        }
        const std::string in = item != nullptr ? path_to_utf8(item->path) : std::string();
        if (ctx.json) {
            ctx.out(dump_compact(batch::item_result_json(r, batch::ResultReader::CommandLine, in)));
            continue;
        }
        if (r.ok) {
            // Rounds up without adding to the byte count first, which could overflow: 1024 bytes
            // give 1 KB, 1025 give 2, and 0 stays 0.
            const std::uint64_t kb = r.out_bytes / 1024 + (r.out_bytes % 1024 != 0 ? 1 : 0);
            emit(ctx.out, "OK   " + in + " -> " + r.out + " (" + std::to_string(r.w) + "x" +
                              std::to_string(r.h) + ", " + std::to_string(kb) + " KB)");
        } else {
            emit(ctx.out, t(kImgCliFail) + " " + in + ": " + translate_message(r.err.wire()));
        }
    }
}

int run_cli_mode(const std::vector<std::string>& args, const LineOut& out, const CliSeams& seams) {
    set_lang_from_settings();
    // Answered before parse_options, so unknown or incomplete arguments beside --help or
    // --list-presets raise no error; help wins when both are present.
    if (has_arg(args, kOptHelp)) {
        out(lossy_utf8(t(kImgCliHelp)));  // the help's own line breaks stay
        return kExitDone;
    }
    const bool json = has_arg(args, kOptJson);
    if (has_arg(args, kOptListPresets)) {
        list_presets(seams, json, out);
        return kExitDone;
    }

    auto options = parse_options(args);
    if (!options.has_value()) {
        print_error(options.error(), out);
        return kExitError;
    }
    auto job = prepare_job(*options, seams);
    if (!job.has_value()) {
        print_error(job.error(), out);
        return kExitError;
    }

    // Points into the job's item list, so the job must stay in place until the batch call returns.
    const PrintContext ctx{&job->items, json, out};
    auto summary = seams.run_batch(
        *job, [&ctx](std::vector<batch::ItemResult>&& results, const batch::BatchSummary&) {
            print_cli_result(ctx, results);
        });
    // Result lines may already have been printed when the run breaks; no summary line follows
    // them.
    if (!summary.has_value()) {
        print_error(summary.error(), out);
        return kExitError;
    }
    print_summary(*summary, json, out);
    // Failed images have an exit code of their own, apart from the one for a run that was refused
    // or broke.
    return summary->failed > 0 ? kExitFailedImages : kExitDone;
}

}  // namespace mirvo::cli
