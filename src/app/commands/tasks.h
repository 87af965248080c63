#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace mirvo::commands {

/// Stack of the threads that run command bodies.
inline constexpr std::size_t kTaskStack = std::size_t{8} << 20;

/// Starts `fn` on a new detached thread with a stack of `stack_bytes`. False when the system
/// refuses the thread; `fn` is then dropped without running.
bool start_detached_thread(std::function<void()> fn, std::size_t stack_bytes);

/// The threads that run the bodies of task commands. A task goes to an idle thread or to a new
/// one, so tasks never wait for each other; a thread that stays idle for `idle_timeout` ends.
/// A task that lowered its thread's priority calls `retire_current_thread`, and its thread ends
/// after the task instead of serving the next one at that priority.
class TaskPool {
public:
    /// `refuse_thread` is a test seam: when it answers true, starting a thread fails as if the
    /// system had refused it.
    explicit TaskPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
                      std::function<bool()> refuse_thread = {});
    /// Waits until every thread has finished its task and ended.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Runs `fn` on a pool thread. False when no thread is idle and none can be started; `fn`
    /// is then dropped without running.
    bool submit(std::function<void()> fn);

    /// From inside a task: this thread ends when its task returns.
    static void retire_current_thread();

    /// Threads alive now (idle or busy).
    std::size_t threads() const;
    /// Threads waiting for a task now.
    std::size_t idle_threads() const;

    /// Test seams. While held, idle threads leave the tasks queued for them where they are,
    /// as threads slow to wake would, until their idle time ends or the pool is destroyed.
    void hold_queue_for_testing(bool held);
    /// Destroys the queued tasks without running them, as a pool that lost them would; returns
    /// how many there were.
    std::size_t drop_queued_for_testing();

private:
    void serve();
    bool start_thread(std::shared_ptr<std::function<void()>> first);

    const std::chrono::milliseconds idle_timeout_;
    const std::function<bool()> refuse_thread_;
    mutable std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable gone_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool closing_ = false;
    bool held_ = false;
};

/// The program's pool, created on first use and never destroyed (tasks may still run when the
/// process ends).
TaskPool& task_pool();

}  // namespace mirvo::commands
