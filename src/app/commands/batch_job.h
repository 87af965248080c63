#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "app/batch/job.h"
#include "app/batch/run.h"
#include "app/commands/host.h"
#include "base/event_names.h"
#include "base/json.h"

namespace mirvo::commands {

/// Stack of the batch job thread.
inline constexpr std::size_t kJobStack = std::size_t{2} << 20;

// --- The running-batch slot: the one sign that a batch runs. ---------------------------------
// It holds the cancel flag of the running batch, or nothing. Its lock is held only for a test,
// a store or a flag write, never together with another lock.

/// Fills the empty slot with `cancel`; false, leaving the slot as it is, when a batch runs.
bool fill_batch_slot(std::shared_ptr<std::atomic<bool>> cancel);
/// Empties the slot: from here on no batch runs and a new one may start.
void empty_batch_slot();
/// Sets the cancel flag of the running batch; nothing when none runs.
void stop_batch();
/// Whether the slot holds a flag.
bool is_batch_running();

/// Batch job threads that have not ended yet, counting one whose run is over but which is
/// still sending "img-done". Quitting with one still alive ends the process without running
/// static destructors under it.
std::size_t live_job_threads();

// --- The run as a page that starts over finds it. --------------------------------------------
// A page that was loaded again (its web process ended) knows nothing of the run that went on
// without it. The run's record keeps what the events told, so the page can catch up.

/// The running or last finished batch: {"running", "total", "overwrite", "items" (every result
/// sent so far, as in "img-progress"), "sum" (the latest summary, null before the first
/// result), "done" (the "img-done" payload once sent, else null)}; null before the first run
/// and after `forget_finished_run`. Each change is made before the event that tells it is sent.
Json batch_run_state();
/// Drops the record of a run that has ended; a running one stays.
void forget_finished_run();

// --- The job thread. --------------------------------------------------------------------------

/// The progress callback of a window run: records the output of every successful image in the
/// image list's `output_paths` (failed ones keep the output of an earlier run), then sends
/// "img-progress" {"items": [...], "sum": summary}.
void on_progress(Host& host, const std::vector<batch::ItemResult>& group,
                 const batch::BatchSummary& sum);

/// The body of the batch job thread: runs the batch with on_progress, empties the running-batch
/// slot, empties the preview's source cache after an overwrite run, writes one log line and
/// sends "img-done" ({"ok": true, "sum": ...} or {"ok": false, "err": key}). A run that breaks
/// ends as "img.err.broken". The slot is emptied on every way out.
void job_thread(Host& host, const batch::BatchJob& job, const batch::RunSeams& seams);

/// Starts `job` on a job thread of its own (2 MiB stack, detached) with `seams`. The slot must
/// already hold the job's flag. False, with the slot emptied again, when the thread cannot be
/// started; `refuse_thread` is a test seam that makes the start fail.
bool start_job_thread(Host& host, batch::BatchJob job, batch::RunSeams seams,
                      const std::function<bool()>& refuse_thread = {});

}  // namespace mirvo::commands
