#pragma once
// A worker pool of its own behind the parallel inflater's executor. The
// inflater's tasks never wait on one another, so its pool is never one whose
// tasks wait on the inflater.
#include <cstddef>
#include <functional>
#include <utility>

#include "core/thread_pool.hpp"
#include "nbt/io/parallel_inflater.hpp"

namespace korvel::detail {

class PoolInflateExecutor final : public zlib::inflate_executor {
public:
    // queue_bound: tasks waiting at most; the inflater keeps about two per chunk ahead.
    PoolInflateExecutor(std::size_t workers, std::size_t queue_bound) : pool_(workers, queue_bound) {}

    void submit(std::function<void()> task) override { pool_.submit(std::move(task)); }

private:
    BoundedThreadPool pool_;
};

}  // namespace korvel::detail
