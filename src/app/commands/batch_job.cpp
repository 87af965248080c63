/*
 * Runs an image batch on a detached thread and keeps two process-wide states about it: a slot with
 * the cancel flag and a JSON record of the run. A caller fills the slot first, then calls
 * start_job_thread, which counts the thread, opens the record and launches job_thread. Each group
 * of results goes into the record and then out as an event; the end of the run empties the slot,
 * closes the record and sends the final event. Slot and record have separate mutexes, and no
 * function here holds both.
 */
#include "app/commands/batch_job.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "app/batch/image_list.h"
#include "app/batch/summary_json.h"
#include "app/commands/source_cache.h"
#include "app/commands/tasks.h"
#include "base/log.h"
#include "base/msg_keys.h"

namespace mirvo::commands {
namespace {

struct Slot {
    std::mutex mu;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Never destroyed: a job thread may still use it while the process ends.
Slot& slot() {
    static Slot& s = *new Slot();
    return s;
}

std::atomic<std::size_t>& live_jobs() {
    static auto& n = *new std::atomic<std::size_t>(0);
    return n;
}

// Empties the slot when the job thread leaves, whichever way it leaves.
class SlotRelease {
public:
    SlotRelease() = default;
    ~SlotRelease() { release(); }
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    // Later calls do nothing. Once the slot is empty another batch may fill it, so a second
    // emptying from the destructor would take away that batch's cancel flag.
    void release() {
        if (!released_) {
            released_ = true;
            empty_batch_slot();
        }
    }

private:
    bool released_ = false;
};

// The record behind batch_run_state. Never destroyed, like the slot.
struct RunRecord {
    std::mutex mu;
    Json state;  // null, or the object batch_run_state gives
};

RunRecord& run_record() {
    static RunRecord& r = *new RunRecord();
    return r;
}

// Runs fn under the record's lock, or drops the change when no run is recorded. The mutex is not
// recursive, so fn must not call batch_run_state or its neighbours.
template <class F>
void change_run_record(F&& fn) {
    RunRecord& r = run_record();
    std::lock_guard lock(r.mu);
    if (r.state.is_object())
        fn(r.state);
}

void open_run_record(const batch::BatchJob& job) {
    RunRecord& r = run_record();
    std::lock_guard lock(r.mu);
    r.state = {{"running", true},          {"total", job.items.size()},
               {"overwrite", job.dest.mode == batch::DestMode::Overwrite},
               {"items", Json::array()}, {"sum", nullptr},
               {"done", nullptr}};
}

void clear_run_record() {
    RunRecord& r = run_record();
    std::lock_guard lock(r.mu);
    r.state = nullptr;
}

// With done 3, total 4, failed 1, 9000 bytes in, 4000 out and 120 ms this gives "chay xong: 3/4
// anh, 1 loi, 9000 -> 4000 byte, 120 ms, dung=false".
std::string done_log_line(const batch::BatchSummary& s) {
    return "chay xong: " + std::to_string(s.done) + "/" + std::to_string(s.total) + " anh, " +
           std::to_string(s.failed) + " loi, " + std::to_string(s.in_bytes) + " -> " +
           std::to_string(s.out_bytes) + " byte, " + std::to_string(s.ms) +
           " ms, dung=" + (s.stopped ? "true" : "false");
}

}  // namespace

bool fill_batch_slot(std::shared_ptr<std::atomic<bool>> cancel) {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    // Test and store share one lock, so of two starts racing for the empty slot just one gets
    // true.
    if (s.cancel)
        return false;
    s.cancel = std::move(cancel);
    return true;
}

void empty_batch_slot() {
    Slot& s = slot();
    // Declared before the lock and so destroyed after it: if this is the last owner, the flag is
    // freed with the mutex already released.
    std::shared_ptr<std::atomic<bool>> dropped;
    std::lock_guard lock(s.mu);
    dropped = std::move(s.cancel);
    s.cancel = nullptr;
}

// Leaves the slot filled: is_batch_running stays true until the job thread has wound down and
// emptied it.
void stop_batch() {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    if (s.cancel)
        s.cancel->store(true);
}

bool is_batch_running() {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    return s.cancel != nullptr;
}

Json batch_run_state() {
    RunRecord& r = run_record();
    std::lock_guard lock(r.mu);
    return r.state;
}

void forget_finished_run() {
    RunRecord& r = run_record();
    std::lock_guard lock(r.mu);
    if (r.state.is_object() && !r.state["running"].get<bool>())
        r.state = nullptr;
}

std::size_t live_job_threads() {
    return live_jobs().load();
}

void on_progress(Host& host, const std::vector<batch::ItemResult>& group,
                 const batch::BatchSummary& sum) {
    batch::image_list().with([&](batch::ImageListState& list) {
        for (const auto& r : group) {
            if (r.ok)
                list.output_paths[r.id] = r.out_path;
        }
    });
    Json items = Json::array();
    for (const auto& r : group)
        items.push_back(batch::item_result_json(r, batch::ResultReader::Page));
    const Json payload = {{"items", std::move(items)}, {"sum", batch::batch_summary_json(sum)}};
    host.emit(kEventProgress, dump_compact(payload));
}

void job_thread(Host& host, const batch::BatchJob& job, const batch::RunSeams& seams) {
    SlotRelease slot_release;
    Result<batch::BatchSummary> outcome = fail(kImgErrBroken);
    try {
        outcome = batch::run_batch(
            job,
            [&host](std::vector<batch::ItemResult>&& group, const batch::BatchSummary& sum) {
                change_run_record([&](Json& state) {
                    for (const auto& r : group)
                        state["items"].push_back(
                            batch::item_result_json(r, batch::ResultReader::Page));
                    state["sum"] = batch::batch_summary_json(sum);
                });
                on_progress(host, group, sum);
            },
            seams);
    } catch (...) {
        outcome = fail(kImgErrBroken);
    }
    // Done before the final event, so a page that answers that event with a new batch does not
    // find the slot still taken by this one.
    slot_release.release();
    if (job.dest.mode == batch::DestMode::Overwrite)
        source_cache().clear();

    Json done;
    if (outcome.has_value()) {
        write_log(kLogInfo, done_log_line(*outcome));
        done = {{"ok", true}, {"sum", batch::batch_summary_json(*outcome)}};
    } else {
        const std::string err = outcome.error().wire();
        write_log(kLogError, "khong chay duoc: " + err);
        done = {{"ok", false}, {"err", err}};
    }
    change_run_record([&](Json& state) {
        state["running"] = false;
        // A failed run has no final summary, so the record keeps the one from its last progress
        // group, or null.
        if (outcome.has_value())
            state["sum"] = done["sum"];
        state["done"] = done;
    });
    host.emit(kEventDone, dump_compact(done));
}

bool start_job_thread(Host& host, batch::BatchJob job, batch::RunSeams seams,
                      const std::function<bool()>& refuse_thread) {
    // Counted before the launch, so a thread cannot be running yet missing from live_job_threads.
    ++live_jobs();
    open_run_record(job);
    // host is captured by reference and must outlive the detached thread. job is moved away here,
    // so the record has to be opened from it first.
    auto body = [&host, job = std::move(job), seams = std::move(seams)] {
        try {
            job_thread(host, job, seams);
        } catch (...) {
            // Sending "img-done" failed; the slot is empty all the same.
        }
        --live_jobs();
    };
    const bool started =
        !(refuse_thread && refuse_thread()) && start_detached_thread(std::move(body), kJobStack);
    // The body did not run, so its decrement is made here. The record ends null, even if it held
    // an earlier finished run before open_run_record.
    if (!started) {
        --live_jobs();
        clear_run_record();
        empty_batch_slot();
    }
    return started;
}

}  // namespace mirvo::commands
