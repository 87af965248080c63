#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/batch/job.h"
#include "app/batch/worker.h"
#include "base/result.h"

namespace mirvo::batch {

/// Most worker threads of one run.
inline constexpr unsigned kMaxWorkers = 32;

/// Receives each group of finished results and the running summary, on the thread that called
/// run_batch; never with an empty group and never after run_batch returned.
using ProgressFn = std::function<void(std::vector<ItemResult>&& results, const BatchSummary& sum)>;

/// The number of workers: `threads` capped at 32; for 0, processors - 2 capped at 12 (1 with
/// two processors or fewer, or when unknown); never more than the items (an empty list counts 1).
unsigned worker_count(std::uint64_t threads, std::optional<unsigned> processors, std::size_t items);

/// The processors this process may run on, or nothing when the system does not say.
std::optional<unsigned> processor_count();

/// Test seams of run_batch; the defaults are the program's own behaviour.
struct RunSeams {
    Pipeline pipeline = real_pipeline();
    MemoryBudget* budget = nullptr;                      ///< null: the process-wide budget.
    std::optional<unsigned> processors;                  ///< Unset: ask the system.
    std::function<bool(unsigned worker)> refuse_thread;  ///< True: that worker fails to start.
    OverwriteHook overwrite_hook;
};

/// Runs one whole batch on the calling thread: checks the options and the destination,
/// prepares the watermark, runs the workers and hands their results to `progress` in groups at
/// most every 120 ms. Returns the summary, or the key of a refusal ("img.err.field|<section>",
/// "img.err.dest", a watermark key) or "img.err.broken" when the run itself broke (a worker
/// thread that could not start, a worker that failed outside its per-image guard, a throwing
/// callback); a broken run still waits for every worker that did start.
Result<BatchSummary> run_batch(const BatchJob& job, const ProgressFn& progress);
Result<BatchSummary> run_batch(const BatchJob& job, const ProgressFn& progress,
                               const RunSeams& seams);

}  // namespace mirvo::batch
