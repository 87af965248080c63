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
    /// Runs bands of run() calls on other threads until stop().
    void help();
    /// Makes help() return, now and in every later call, once its band has ended.
    void stop();
    /// Threads waiting in help() with no band to run.
    std::size_t idle() const { return idle_.load(std::memory_order_relaxed); }

private:
    struct Job {
        const std::function<void(std::size_t)>* fn = nullptr;
        std::size_t count = 0;
        std::atomic<std::size_t> next{0};
        std::size_t ended = 0;  // guarded by mu_
        std::exception_ptr error;
    };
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

}  // namespace mirvo
