#pragma once

// Work of one picture cut into independent bands, run by the thread that owns the picture and
// by any helper thread that has nothing else to do.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace mirvo {

/// Threads that run bands of other threads' work while they wait in help().
class BandHelpers {
public:
    BandHelpers() = default;
    BandHelpers(const BandHelpers&) = delete;
    BandHelpers& operator=(const BandHelpers&) = delete;

    /// Runs fn(0) .. fn(count - 1) and returns when every band has ended. The calling thread
    /// runs bands itself until none is left to start, so the call never waits for a helper that
    /// has not begun; bands run in any order and at the same time. An exception of a band is
    /// thrown here once every band has ended.
    void run(std::size_t count, const std::function<void(std::size_t)>& fn);
    struct Job;
    /// Hands fn(0) .. fn(count - 1) to the helpers and returns at once; wait() on the job
    /// runs what no helper has begun and waits for the rest.
    std::shared_ptr<Job> post(std::size_t count, std::function<void(std::size_t)> fn);
    /// Runs the job's unstarted bands on the calling thread, returns once every band has ended
    /// and throws the exception of a band, if any.
    void wait(const std::shared_ptr<Job>& job);
    /// Runs bands of run() and post() calls on other threads until stop().
    void help();
    /// Makes help() return, now and in every later call, once its band has ended.
    void stop();
    /// Threads waiting in help() with no band to run.
    std::size_t idle() const { return idle_.load(std::memory_order_relaxed); }

    struct Job {
        std::function<void(std::size_t)> fn;
        std::size_t count = 0;
        std::atomic<std::size_t> next{0};
        std::size_t ended = 0;  // guarded by mu_
        std::exception_ptr error;
    };

private:
    // Runs bands of `job` until none is left to start.
    void work(Job& job);

    std::mutex mu_;
    std::condition_variable wake_;   // a job came, or stop
    std::condition_variable ended_;  // a band ended
    std::deque<std::shared_ptr<Job>> jobs_;
    std::atomic<std::size_t> idle_{0};
    bool stop_ = false;
};

/// Makes helpers the calling thread's own while the object lives, for for_each_band and
/// band_count.
class ScopedBandHelpers {
public:
    explicit ScopedBandHelpers(BandHelpers& helpers);
    ~ScopedBandHelpers();
    ScopedBandHelpers(const ScopedBandHelpers&) = delete;
    ScopedBandHelpers& operator=(const ScopedBandHelpers&) = delete;

private:
    BandHelpers* previous_;
};

/// How many bands a pass of the calling thread is worth cutting into now: 1 when no helper of
/// its own is idle, else twice the threads that could run them (so a helper that comes free a
/// little later still finds one), at most `most` and at least 1.
std::size_t band_count(std::size_t most);

/// Runs fn(0) .. fn(count - 1): with the calling thread's helpers when it has some, else in
/// order on the calling thread.
void for_each_band(std::size_t count, const std::function<void(std::size_t)>& fn);

/// Bands handed over without waiting: idle helpers of the calling thread begin them at once
/// while the thread goes on with its own work; wait() runs on the calling thread whatever no
/// helper has begun (all of it when the thread has no helpers) and returns once every band
/// has ended. What the bands touch must live until then; the destructor waits too.
class PostedBands {
public:
    PostedBands() = default;
    PostedBands(std::size_t count, std::function<void(std::size_t)> fn);
    ~PostedBands();
    PostedBands(PostedBands&& other) noexcept;
    PostedBands& operator=(PostedBands&& other) noexcept;
    PostedBands(const PostedBands&) = delete;
    PostedBands& operator=(const PostedBands&) = delete;

    /// Throws the exception of a band, if any. Waiting again does nothing.
    void wait();

private:
    BandHelpers* helpers_ = nullptr;
    std::shared_ptr<BandHelpers::Job> job_;
};

}  // namespace mirvo
