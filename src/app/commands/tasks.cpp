/*
 * Runs tasks on a pool of detached threads that grows when no waiting thread is free and shrinks
 * when threads sit idle. A submitted task is either queued for a waiting thread or becomes the
 * first task of a new one, which afterwards loops in serve for more. One mutex guards the queue
 * and the counts of living and idle threads, and the destructor relies on those counts, since
 * detached threads cannot be joined.
 */
#include "app/commands/tasks.h"

#include <memory>
#include <utility>

#include <pthread.h>

namespace mirvo::commands {
namespace {

thread_local bool t_retire = false;

void* thread_main(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

}  // namespace

bool start_detached_thread(std::function<void()> fn, std::size_t stack_bytes) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    (void)pthread_attr_setstacksize(&attr, stack_bytes);
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, &thread_main, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    (void)owned.release();  // The thread owns it now.
    return true;
}

TaskPool::TaskPool(std::chrono::milliseconds idle_timeout, std::function<bool()> refuse_thread)
    : idle_timeout_(idle_timeout), refuse_thread_(std::move(refuse_thread)) {}

// The caller has to count the new thread in threads_ beforehand, because serve subtracts it at the
// end. The task is shared, so a caller that kept its pointer still has the task when the thread is
// refused.
bool TaskPool::start_thread(std::shared_ptr<std::function<void()>> first) {
    if (refuse_thread_ && refuse_thread_())
        return false;
    return start_detached_thread(
        [this, first] {
            (*first)();
            *first = nullptr;
            serve();
        },
        kTaskStack);
}

TaskPool::~TaskPool() {
    std::unique_lock lock(mu_);
    closing_ = true;
    work_cv_.notify_all();
    gone_cv_.wait(lock, [this] { return threads_ == 0; });
}

bool TaskPool::submit(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    // idle_ still counts a thread that was notified but has not woken. With one idle thread, a
    // first submit is queued (1 > 0) and a second one before the wake-up is not (1 > 1 fails).
    if (idle_ > queue_.size()) {
        queue_.push_back(std::move(fn));
        work_cv_.notify_one();
        return true;
    }
    // Every idle thread already has a task waiting for it: this one gets a thread of its own.
    ++threads_;
    lock.unlock();
    const bool started = start_thread(std::make_shared<std::function<void()>>(std::move(fn)));
    if (!started) {
        lock.lock();
        --threads_;
        gone_cv_.notify_all();
    }
    return started;
}

void TaskPool::serve() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (t_retire || closing_)
            break;
        ++idle_;
        const bool got = work_cv_.wait_for(
            lock, idle_timeout_, [this] { return (!queue_.empty() && !held_) || closing_; });
        --idle_;
        // A wake-up with an empty queue means the pool is closing; a failed wait means the idle
        // time ran out.
        if (!got || queue_.empty())
            break;
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        // Destroys the task's captures outside the mutex and while the thread still counts as
        // alive.
        fn = nullptr;
        lock.lock();
    }
    t_retire = false;
    --threads_;
    // A task queued for this thread while it was giving up goes to a thread of its own.
    while (idle_ < queue_.size()) {
        auto fn = std::move(queue_.back());
        queue_.pop_back();
        ++threads_;
        lock.unlock();
        auto held = std::make_shared<std::function<void()>>(std::move(fn));
        const bool started = start_thread(held);
        lock.lock();
        if (!started) {
            // Run it here rather than drop it: its caller was told it would run. This thread
            // stays counted meanwhile, so that the destructor waits for the task.
            lock.unlock();
            (*held)();
            lock.lock();
            --threads_;
        }
    }
    // Sent with the mutex held, so the destructor cannot finish and destroy the condition variable
    // during the call.
    gone_cv_.notify_all();
}

void TaskPool::retire_current_thread() {
    t_retire = true;
}

std::size_t TaskPool::threads() const {
    std::lock_guard lock(mu_);
    return threads_;
}

std::size_t TaskPool::idle_threads() const {
    std::lock_guard lock(mu_);
    return idle_;
}

void TaskPool::hold_queue_for_testing(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    work_cv_.notify_all();
}

std::size_t TaskPool::drop_queued_for_testing() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        dropped.swap(queue_);
    }
    return dropped.size();
}

TaskPool& task_pool() {
    static TaskPool& pool = *new TaskPool();
    return pool;
}

}  // namespace mirvo::commands
