#pragma once

#include <chrono>
#include <functional>

#include "app/batch/run.h"

namespace mirvo::commands {

/// Test seams of the batch commands; the defaults are the program's own behaviour.
struct BatchSeams {
    /// Handed to run_batch by the job thread of `img_run`.
    batch::RunSeams run;
    /// True: the job thread of `img_run` cannot be started.
    std::function<bool()> refuse_job_thread;
    /// `img_quit` sleeps `quit_interval` while a batch runs, at most `quit_waits` times.
    unsigned quit_waits = 150;
    std::chrono::milliseconds quit_interval{100};
    /// Ends the process at once when `img_quit` gives up on a job thread that is still alive;
    /// unset: flush the standard streams and `_exit`.
    std::function<void(int code)> end_process;
};

/// Replaces the seams for the next calls. Tests only.
void set_batch_seams_for_testing(BatchSeams seams);

}  // namespace mirvo::commands
