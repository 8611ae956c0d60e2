#pragma once
// The library's one worker pool: a fixed set of workers taking tasks from a
// bounded FIFO queue. A full queue blocks the submitter, so producers are held
// back instead of piling up memory. Results and exceptions come back through
// the returned futures. Urgent tasks share the bound but are taken before
// every other queued task, in their own FIFO order.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/call_binding.hpp"

namespace korvel::detail {

class BoundedThreadPool {
public:
    // 0 for either argument means 1.
    BoundedThreadPool(std::size_t workers, std::size_t queue_bound);
    ~BoundedThreadPool();

    BoundedThreadPool(const BoundedThreadPool&) = delete;
    BoundedThreadPool& operator=(const BoundedThreadPool&) = delete;

    std::size_t worker_count() const { return workers_.size(); }

    template <typename F>
    auto submit(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        return submit_queued(std::forward<F>(work), false);
    }

    // For work that the queued tasks, or their submitter, wait for.
    template <typename F>
    auto submit_urgent(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        return submit_queued(std::forward<F>(work), true);
    }

    template <typename F>
    auto submit_indexed(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>, std::size_t>> {
        using R = std::invoke_result_t<std::decay_t<F>, std::size_t>;
        auto task =
            std::make_shared<std::packaged_task<R(std::size_t)>>(carry_call_binding(std::forward<F>(work)));
        auto future = task->get_future();
        enqueue([task](std::size_t index) { (*task)(index); });
        return future;
    }

private:
    using Task = std::function<void(std::size_t)>;

    template <typename F>
    auto submit_queued(F&& work, bool urgent) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(carry_call_binding(std::forward<F>(work)));
        auto future = task->get_future();
        enqueue([task](std::size_t) { (*task)(); }, urgent);
        return future;
    }

    // Waits while the queue is full; throws once the pool is shutting down.
    void enqueue(Task task, bool urgent = false);
    static void worker_loop(BoundedThreadPool& pool, std::size_t index);
    void stop_and_join();

    std::size_t max_queue_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<Task> tasks_;
    std::deque<Task> urgent_;
    std::vector<std::thread> workers_;
    bool running_ = true;
};

}  // namespace korvel::detail
