// Commands that start, stop and end batches.
#include "app/commands/batch_cmds.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

#include "app/batch/image_list.h"
#include "app/commands/batch_job.h"
#include "app/commands/handlers.h"
#include "base/msg_keys.h"

namespace mirvo::commands {
namespace {

std::mutex& seams_mu() {
    static auto& mu = *new std::mutex();
    return mu;
}

BatchSeams& seams_cell() {
    static auto& seams = *new BatchSeams();
    return seams;
}

BatchSeams current_seams() {
    std::lock_guard lock(seams_mu());
    return seams_cell();
}

[[noreturn]] void end_process_now(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

void set_batch_seams_for_testing(BatchSeams seams) {
    std::lock_guard lock(seams_mu());
    seams_cell() = std::move(seams);
}

Result<Answer> img_stop(Context& /*ctx*/, const Args& /*args*/) {
    stop_batch();
    return Answer::null();
}

Result<Answer> img_run(Context& ctx, const Args& args) {
    MI_ASSIGN_OR_RETURN(opts::Opts options, args.opts("opts"));
    MI_ASSIGN_OR_RETURN(batch::Dest dest, args.dest("dest"));
    MI_ASSIGN_OR_RETURN(std::uint64_t threads, args.count("threads"));

    std::vector<batch::ImageItem> items =
        batch::image_list().with([](const batch::ImageListState& list) { return list.items; });
    // The empty list is told before the busy slot, so also while a batch runs.
    if (items.empty())
        return fail(kImgErrEmpty);

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    if (!fill_batch_slot(cancel))
        return fail(kImgErrBusy);

    const std::size_t count = items.size();
    batch::BatchJob job{std::move(items), std::move(options), std::move(dest), threads,
                        std::move(cancel)};
    BatchSeams seams = current_seams();
    if (!start_job_thread(ctx.host, std::move(job), std::move(seams.run), seams.refuse_job_thread))
        return fail(kImgErrBroken);
    return Answer::of(Json(count));
}

Result<Answer> img_quit(Context& ctx, const Args& /*args*/) {
    const BatchSeams seams = current_seams();
    stop_batch();
    // A job thread whose run is over may still be sending "img-done": it is waited for too.
    auto alive = [] { return is_batch_running() || live_job_threads() != 0; };
    for (unsigned sleeps = 0; sleeps < seams.quit_waits && alive(); ++sleeps)
        std::this_thread::sleep_for(seams.quit_interval);
    if (alive()) {
        // Static destructors must not run under a job thread or its workers: the process ends
        // here, with the same exit code the shell would give it.
        if (seams.end_process)
            seams.end_process(0);
        else
            end_process_now(0);
    } else {
        ctx.host.request_exit(0);
    }
    return Answer::null();
}

}  // namespace mirvo::commands
