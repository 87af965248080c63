/*
 * Shares numbered bands of work between the calling thread and threads parked in help(). Posted
 * jobs queue under one mutex; whoever works on a job claims bands from its atomic counter, so band
 * functions run outside the lock, while end counts and the first error are kept under it. A
 * thread-local pointer, set by a scoped object, decides whether the free functions and PostedBands
 * use helpers or only the caller.
 */
#include "base/bands.h"

#include <algorithm>

namespace mirvo {

namespace {

thread_local BandHelpers* t_helpers = nullptr;

}  // namespace

void BandHelpers::work(Job& job) {
    for (;;) {
        // Each claim is unique: with 3 bands, claims 0, 1 and 2 run, and a thread that draws 3 or
        // more leaves.
        const std::size_t band = job.next.fetch_add(1);
        if (band >= job.count)
            return;
        std::exception_ptr error;
        try {
            job.fn(band);
        } catch (...) {
            error = std::current_exception();
        }
        bool last = false;
        {
            std::lock_guard lock(mu_);
            if (error && !job.error)
                job.error = error;
            // A band that threw is counted too, or wait() would never see ended reach count.
            last = ++job.ended == job.count;
        }
        if (last)
            ended_.notify_all();
    }
}

void BandHelpers::run(std::size_t count, const std::function<void(std::size_t)>& fn) {
    if (count == 0)
        return;
    if (count == 1) {
        fn(0);
        return;
    }
    wait(post(count, fn));
}

std::shared_ptr<BandHelpers::Job> BandHelpers::post(std::size_t count,
                                                    std::function<void(std::size_t)> fn) {
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    job->count = count;
    // An empty job is never queued; wait() on it returns at once because 0 ended equals 0 bands.
    if (count == 0)
        return job;
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(job);
    }
    wake_.notify_all();
    return job;
}

void BandHelpers::wait(const std::shared_ptr<Job>& job) {
    work(*job);
    std::unique_lock lock(mu_);
    // No band is left to start: helpers must not pick the job up any more.
    const auto at = std::find(jobs_.begin(), jobs_.end(), job);
    if (at != jobs_.end())
        jobs_.erase(at);
    // Helpers may still be inside bands they claimed. All jobs share ended_, so the predicate
    // checks this job's own count.
    ended_.wait(lock, [&] { return job->ended == job->count; });
    if (job->error)
        std::rethrow_exception(job->error);
}

void BandHelpers::help() {
    std::unique_lock lock(mu_);
    for (;;) {
        idle_.fetch_add(1, std::memory_order_relaxed);
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        idle_.fetch_sub(1, std::memory_order_relaxed);
        if (stop_)
            return;
        // The shared copy keeps the job alive if its owner's wait() returns and drops it while
        // this thread is still in work().
        const std::shared_ptr<Job> job = jobs_.front();
        lock.unlock();
        work(*job);
        lock.lock();
        // wait() may have erased the job meanwhile, so the front is popped only if it is still
        // this one.
        if (!jobs_.empty() && jobs_.front() == job)
            jobs_.pop_front();
    }
}

void BandHelpers::stop() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
}

ScopedBandHelpers::ScopedBandHelpers(BandHelpers& helpers) : previous_(t_helpers) {
    t_helpers = &helpers;
}

ScopedBandHelpers::~ScopedBandHelpers() {
    t_helpers = previous_;
}

std::size_t band_count(std::size_t most) {
    if (t_helpers == nullptr)
        return 1;
    const std::size_t idle = t_helpers->idle();
    if (idle == 0)
        return 1;
    // With 3 idle helpers and most = 6, 2 * (3 + 1) = 8 is cut to 6; most = 0 counts as 1, which
    // keeps the bounds in order.
    return std::clamp<std::size_t>(2 * (idle + 1), 1, std::max<std::size_t>(most, 1));
}

void for_each_band(std::size_t count, const std::function<void(std::size_t)>& fn) {
    if (t_helpers != nullptr) {
        t_helpers->run(count, fn);
        return;
    }
    for (std::size_t band = 0; band < count; ++band)
        fn(band);
}

PostedBands::PostedBands(std::size_t count, std::function<void(std::size_t)> fn)
    : helpers_(t_helpers) {
    if (helpers_ != nullptr) {
        job_ = helpers_->post(count, std::move(fn));
        return;
    }
    job_ = std::make_shared<BandHelpers::Job>();
    job_->fn = std::move(fn);
    job_->count = count;
}

PostedBands::~PostedBands() {
    try {
        wait();
    } catch (...) {
        // A band's failure reaches only a caller that waits itself.
    }
}

PostedBands::PostedBands(PostedBands&& other) noexcept
    : helpers_(other.helpers_), job_(std::move(other.job_)) {}

PostedBands& PostedBands::operator=(PostedBands&& other) noexcept {
    if (this != &other) {
        try {
            wait();
        } catch (...) {
        }
        helpers_ = other.helpers_;
        job_ = std::move(other.job_);
    }
    return *this;
}

void PostedBands::wait() {
    if (!job_)
        return;
    // Moved out first, so a later wait, or the destructor after a throw, finds no job.
    const std::shared_ptr<BandHelpers::Job> job = std::move(job_);
    if (helpers_ != nullptr) {
        helpers_->wait(job);
        return;
    }
    // As with helpers: every band runs, then the first failure is thrown.
    std::exception_ptr error;
    for (std::size_t band = 0; band < job->count; ++band) {
        try {
            job->fn(band);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

}  // namespace mirvo
