#include "app/batch/run.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include "app/batch/naming.h"
#include "app/batch/overwrite.h"
#include "app/draw/overlay.h"
#include "app/opts/validate.h"
#include "base/msg_keys.h"

namespace mirvo::batch {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWorkerStack = std::size_t{2} << 20;
constexpr auto kProgressPause = std::chrono::milliseconds(120);

// A root as the list of its components, so "/p", "/p/" and "/p/." are one root. ".." is kept
// as it stands: "/p/b/.." need not be "/p" when b is a link.
std::vector<std::string> root_key(const fs::path& root) {
    std::vector<std::string> key;
    for (const auto& part : root) {
        if (part.empty() || part == ".")
            continue;
        key.push_back(part.native());
    }
    return key;
}

bool has_several_roots(const std::vector<ImageItem>& items) {
    std::set<std::vector<std::string>> roots;
    for (const auto& item : items) {
        roots.insert(root_key(item.root));
        if (roots.size() >= 2)
            return true;
    }
    return false;
}

// Every folder the run writes files into: the output folders, or in mode Overwrite the
// backup folders and the sources' own folders.
std::set<fs::path> folders_written(const BatchJob& job, bool multi_root) {
    std::set<fs::path> folders;
    for (const auto& item : job.items) {
        if (job.dest.mode == DestMode::Overwrite) {
            folders.insert(backup_folder(item, relative_folder(item.root, item.path)));
            folders.insert(replacement_folder(item));
        } else {
            folders.insert(output_folder(job.dest, item.root, item.path, multi_root));
        }
    }
    return folders;
}

std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char text[16] = {};
    if (::localtime_r(&now, &tm) == nullptr)
        return "00000000";
    if (std::strftime(text, sizeof text, "%Y%m%d", &tm) == 0)
        return "00000000";
    return text;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto d = std::chrono::steady_clock::now() - start;
    if (d.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The working buffers of an image below the full-size ones (source file, resized and padded
// pictures, encoder planes: a few MB each) are taken and freed once per image. Served from
// the allocator's own memory instead of fresh mappings, the next image reuses their pages
// instead of faulting them in again; the full-size buffers stay mappings of their own.
void tune_allocator() {
    static const bool once = [] {
        (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)once;
}

void* thread_main(void* raw) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

// Starts one thread with the workers' stack size; false when the system refuses.
bool start_thread(std::function<void()> body, pthread_t& thread) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    (void)pthread_attr_setstacksize(&attr, kWorkerStack);
    auto* heap = new (std::nothrow) std::function<void()>(std::move(body));
    if (heap == nullptr) {
        pthread_attr_destroy(&attr);
        return false;
    }
    const int rc = pthread_create(&thread, &attr, thread_main, heap);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heap;
        return false;
    }
    return true;
}

Result<void> check_dest(const Dest& dest) {
    if (dest.mode != DestMode::Folder)
        return ok();
    const fs::path folder(dest.folder);
    // A NUL byte would cut the path short in every system call, so no folder can have it.
    if (dest.folder.empty() || !folder.is_absolute() ||
        dest.folder.find('\0') != std::string::npos) {
        return fail(kImgErrDest);
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec))
        return fail(kImgErrDest);
    return ok();
}

}  // namespace

unsigned worker_count(std::uint64_t threads, std::optional<unsigned> processors,
                      std::size_t items) {
    std::uint64_t n = 0;
    if (threads >= 1) {
        n = std::min<std::uint64_t>(threads, kMaxWorkers);
    } else if (!processors || *processors <= 2) {
        n = 1;
    } else {
        n = std::min<std::uint64_t>(*processors - 2, 12);
    }
    n = std::min<std::uint64_t>(n, std::max<std::size_t>(items, 1));
    return static_cast<unsigned>(n);
}

std::optional<unsigned> processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw > 0)
        return hw;
    return std::nullopt;
}

Result<BatchSummary> run_batch(const BatchJob& job, const ProgressFn& progress) {
    return run_batch(job, progress, RunSeams{});
}

namespace {

// A run that was killed can leave whole temporary copies behind; they go before this run
// writes beside them. Those of a running process, another run included, stay.
void remove_stale_temps(const BatchJob& job, bool multi_root) {
    for (const fs::path& folder : folders_written(job, multi_root))
        (void)remove_stale_temp_files(folder);
}

// Starts up to `workers` workers; those that never start are taken off the counts at once, or
// the progress loop would wait for them forever.
std::vector<pthread_t> start_workers(const RunContext& ctx, RunShared& shared, unsigned workers,
                                     const RunSeams& seams) {
    std::vector<pthread_t> threads;
    threads.reserve(workers);
    for (unsigned k = 0; k < workers; ++k) {
        pthread_t thread{};
        const bool refused = seams.refuse_thread && seams.refuse_thread(k);
        if (refused || !start_thread([&ctx, &shared] { batch_worker(ctx, shared); }, thread)) {
            shared.active.fetch_sub(workers - k);
            stop_imaging(shared, workers - k);
            break;
        }
        threads.push_back(thread);
    }
    return threads;
}

// Processors that no worker keeps busy help with the images in flight, at the workers'
// priority; with the chosen number of workers (threads 0) the two processors that choice
// leaves to the window stay free of helpers too. A helper that cannot start is only a helper
// less; none start when no worker did.
std::vector<pthread_t> start_helpers(RunShared& shared, const BatchJob& job, unsigned workers,
                                     std::size_t started, std::optional<unsigned> processors) {
    std::vector<pthread_t> helpers;
    const unsigned reserved = job.threads == 0 ? 2 : 0;
    const unsigned usable =
        processors && *processors > reserved ? std::min(*processors - reserved, kMaxWorkers) : 0;
    for (unsigned k = workers; k < usable && started != 0; ++k) {
        pthread_t thread{};
        if (!start_thread(
                [&shared] {
                    lower_thread_priority();
                    shared.helpers.help();
                },
                thread)) {
            break;
        }
        helpers.push_back(thread);
    }
    return helpers;
}

void count_results(const std::vector<ItemResult>& results, BatchSummary& summary) {
    for (const auto& r : results) {
        if (r.ok) {
            ++summary.done;
            summary.in_bytes += r.in_bytes;
            summary.out_bytes += r.out_bytes;
        } else {
            ++summary.failed;
        }
    }
}

// Hands the finished results to `progress` in groups, at most every kProgressPause, until every
// worker has left; false when the callback threw (the workers still run to the end).
bool report_until_done(RunShared& shared, const ProgressFn& progress, BatchSummary& summary,
                       std::chrono::steady_clock::time_point start) {
    bool callback_failed = false;
    for (;;) {
        const std::size_t active = shared.active.load();
        std::vector<ItemResult> taken;
        {
            std::lock_guard lock(shared.mu);
            taken.swap(shared.results);
        }
        if (!taken.empty()) {
            count_results(taken, summary);
            summary.ms = elapsed_ms(start);
            if (!callback_failed && progress) {
                try {
                    progress(std::move(taken), summary);
                } catch (...) {
                    callback_failed = true;
                }
            }
        }
        if (active == 0)
            return !callback_failed;
        std::unique_lock lock(shared.mu);
        shared.left.wait_for(lock, kProgressPause, [&] { return shared.active.load() == 0; });
    }
}

void join_all(const std::vector<pthread_t>& threads, RunShared& shared,
              const std::vector<pthread_t>& helpers) {
    for (pthread_t t : threads)
        pthread_join(t, nullptr);
    shared.helpers.stop();  // already stopped by the last worker; also when none started
    for (pthread_t t : helpers)
        pthread_join(t, nullptr);
}

}  // namespace

Result<BatchSummary> run_batch(const BatchJob& job, const ProgressFn& progress,
                               const RunSeams& seams) {
    MI_TRY(opts::validate_opts(job.opts));
    MI_TRY(check_dest(job.dest));
    const bool multi_root = has_several_roots(job.items);
    MI_ASSIGN_OR_RETURN(std::shared_ptr<const draw::Overlay> overlay,
                        draw::prepare_overlay(job.opts.logo));
    remove_stale_temps(job, multi_root);
    RunContext ctx{job,
                   local_date(),
                   std::move(overlay),
                   multi_root,
                   seams.pipeline,
                   seams.budget != nullptr ? *seams.budget : memory_budget(),
                   seams.overwrite_hook};
    const auto start = std::chrono::steady_clock::now();
    const std::optional<unsigned> processors =
        seams.processors ? seams.processors : processor_count();
    const unsigned workers = worker_count(job.threads, processors, job.items.size());

    tune_allocator();
    RunShared shared;
    shared.active.store(workers);
    shared.imaging.store(workers);
    BatchSummary summary;
    summary.total = job.items.size();

    const std::vector<pthread_t> threads = start_workers(ctx, shared, workers, seams);
    const std::vector<pthread_t> helpers =
        start_helpers(shared, job, workers, threads.size(), processors);
    const bool reported = report_until_done(shared, progress, summary, start);
    join_all(threads, shared, helpers);

    // A worker that could not start is a broken run, even when the others finish every image:
    // the results still reach the callback, but the run answers "img.err.broken".
    const bool start_failed = threads.size() < workers;
    if (start_failed || !reported || shared.broken.load())
        return fail(kImgErrBroken);
    summary.stopped = job.cancel != nullptr && job.cancel->load() &&
                      summary.done + summary.failed < summary.total;
    summary.ms = elapsed_ms(start);
    return summary;
}

}  // namespace mirvo::batch
