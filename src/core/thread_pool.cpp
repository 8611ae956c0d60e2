/*
 * Runs submitted tasks on a fixed set of threads fed by two queues under one mutex. Submitters
 * wait on not_full_ and workers on not_empty_. Shutdown refuses new tasks, but the workers finish
 * those already queued before they are joined.
 */
#include "core/thread_pool.hpp"

#include <algorithm>

namespace korvel::detail {

BoundedThreadPool::BoundedThreadPool(std::size_t workers, std::size_t queue_bound)
    : max_queue_(std::max<std::size_t>(1, queue_bound)) {
    const std::size_t count = std::max<std::size_t>(1, workers);
    workers_.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) workers_.emplace_back(worker_loop, std::ref(*this), i);
    } catch (...) {
        // Never leave started workers behind that nobody joins.
        stop_and_join();
        throw;
    }
}

BoundedThreadPool::~BoundedThreadPool() { stop_and_join(); }

void BoundedThreadPool::stop_and_join() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the mutex so that a thread between testing its wait condition and sleeping
        // cannot miss the wake-up.
        running_ = false;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
    tasks_.clear();
    urgent_.clear();
}

void BoundedThreadPool::enqueue(Task task, bool urgent) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The bound covers both queues together; shutdown also ends this wait, which then throws.
    not_full_.wait(lock, [this] { return !running_ || tasks_.size() + urgent_.size() < max_queue_; });
    if (!running_) throw std::runtime_error("thread pool is shutting down");
    (urgent ? urgent_ : tasks_).push_back(std::move(task));
    lock.unlock();
    not_empty_.notify_one();
}

void BoundedThreadPool::worker_loop(BoundedThreadPool& pool, std::size_t index) {
    std::unique_lock<std::mutex> lock(pool.mutex_);
    for (;;) {
        pool.not_empty_.wait(lock, [&pool] { return !pool.urgent_.empty() || !pool.tasks_.empty() || !pool.running_; });
        // Chosen anew for each task, so an urgent one overtakes waiting tasks but never interrupts
        // a running one.
        std::deque<Task>& queue = pool.urgent_.empty() ? pool.tasks_ : pool.urgent_;
        if (queue.empty()) return;  // stopped and drained
        Task task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        pool.not_full_.notify_one();
        task(index);
        // Destroys the task's captures while the mutex is still free.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace korvel::detail
