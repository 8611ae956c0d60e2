/*
 * Pins down the concurrency contract of BoundedThreadPool: how many tasks may wait, when a
 * submitter blocks, in which order tasks run and what destruction does. The tests make timing
 * predictable by parking the workers on a Gate, filling the queue, and then showing through
 * PendingSubmit that one more submission does not return. Opening the gate lets the queue drain,
 * after which the futures are collected. Because a parked worker can finish only once its gate
 * opens, each test that uses a gate opens it before it waits on a future or joins a submitter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/thread_pool.hpp"

namespace korvel::detail {
namespace {

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    void open() {
        {
            // The flag changes under the mutex so that a waiter cannot test it, miss the
            // notification and then sleep forever. It is never reset, so tasks that arrive after
            // opening pass straight through.
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Submits on another thread and says whether the submission returned.
class PendingSubmit {
public:
    template <typename F>
    PendingSubmit(BoundedThreadPool& pool, F work)
        : thread_([this, &pool, work]() mutable {
              // Blocks for as long as the pool has no free place. The future is stored before the
              // flag is set, so a true returned() implies that future_ is already filled.
              future_ = pool.submit(std::move(work));
              returned_ = true;
          }) {}
    ~PendingSubmit() {
        // Destroying a std::thread that is still joinable terminates the program, so this covers
        // tests that leave before calling join().
        if (thread_.joinable()) thread_.join();
    }
    bool returned() const { return returned_; }
    // Call it once at most, as a second join on the same std::thread throws. Read future() only
    // after it, since the other thread writes that member without a lock.
    void join() { thread_.join(); }
    std::future<void>& future() { return future_; }

private:
    std::atomic<bool> returned_{false};
    std::future<void> future_;
    // Declared last on purpose: members are initialised in declaration order, and the thread
    // starts writing to returned_ and future_ as soon as it is constructed.
    std::thread thread_;
};

// Waits until the worker has taken every queued task (the queue drains only
// through dequeues), bounded so a broken pool fails instead of hanging.
bool eventually(const std::function<bool()>& condition) {
    // 2000 rounds of 5 ms give a condition at least 10 seconds to come true before the caller sees
    // false.
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Submits a task that keeps the pool's one worker until the gate opens, and
// returns once the worker has started it.
void hold_the_worker(BoundedThreadPool& pool, Gate& gate, std::future<void>& held) {
    // The task shares ownership of the flag, so it stays valid even if this function gives up
    // before the worker starts. The gate is held by reference and has to outlive the task.
    auto started = std::make_shared<std::atomic<bool>>(false);
    held = pool.submit([started, &gate] {
        *started = true;
        gate.wait();
    });
    // A failed ASSERT only leaves this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(eventually([&] { return started->load(); }));
}

TEST(BoundedThreadPool, ZeroArgumentsGiveOneWorkerAndOneQueuePlace) {
    BoundedThreadPool pool(0, 0);
    EXPECT_EQ(pool.worker_count(), 1u);
    Gate gate;
    std::future<void> first;
    ASSERT_NO_FATAL_FAILURE(hold_the_worker(pool, gate, first));
    auto second = pool.submit([] {});  // takes the one queue place
    PendingSubmit third(pool, [] {});
    // Gives a submission that wrongly returns time to do so. A slow machine cannot cause a false
    // failure here, because a thread that has not run yet also reports false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third.returned());
    gate.open();
    third.join();
    EXPECT_TRUE(third.returned());
    first.get();
    second.get();
    third.future().get();
}

TEST(BoundedThreadPool, QueueSlotFreesAtDequeue) {
    BoundedThreadPool pool(1, 2);
    Gate gate;
    std::atomic<int> started{0};
    auto blocker = [&] {
        ++started;
        gate.wait();
    };
    auto first = pool.submit(blocker);
    ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
    auto second = pool.submit(blocker);  // queued
    auto third = pool.submit(blocker);   // queued
    PendingSubmit fourth(pool, blocker);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourth.returned());
    gate.open();
    fourth.join();
    EXPECT_TRUE(fourth.returned());
    first.get();
    second.get();
    third.get();
    fourth.future().get();
    EXPECT_EQ(started.load(), 4);
}

TEST(BoundedThreadPool, DestructionRunsQueuedTasks) {
    std::atomic<int> ran{0};
    {
        Gate gate;  // outlives the pool, whose destructor joins the worker still leaving wait()
        BoundedThreadPool pool(1, 4);
        auto first = pool.submit([&] { gate.wait(); });
        // Even if the worker has not yet taken the gate task, 1 + 3 tasks fit the 4 places, so
        // this loop cannot block before the gate opens. The futures are dropped at once, and the
        // tasks must run regardless.
        for (int i = 0; i < 3; ++i) pool.submit([&] { ++ran; });
        gate.open();
    }
    EXPECT_EQ(ran.load(), 3);
}

TEST(BoundedThreadPool, ThrowingTaskReachesItsFutureAndWorkerContinues) {
    BoundedThreadPool pool(1, 2);
    auto failing = pool.submit([]() -> int { throw std::logic_error("bad task"); });
    auto next = pool.submit([] { return 7; });
    // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "bad task");
                throw;
            }
        },
        std::logic_error);
    EXPECT_EQ(next.get(), 7);
}

TEST(BoundedThreadPool, IndexedTasksSeeOneIndexPerThread) {
    BoundedThreadPool pool(4, 8);
    std::mutex mutex;
    std::set<std::size_t> indices;
    std::set<std::pair<std::size_t, std::thread::id>> pairs;
    std::vector<std::future<std::size_t>> futures;
    for (int i = 0; i < 200; ++i) {
        futures.push_back(pool.submit_indexed([&](std::size_t index) {
            std::lock_guard<std::mutex> lock(mutex);
            indices.insert(index);
            pairs.insert({index, std::this_thread::get_id()});
            return index;
        }));
    }
    // Waiting for all 200 futures first means no task touches the sets any more, so they are read
    // below without the mutex.
    for (auto& f : futures) EXPECT_LT(f.get(), 4u);
    for (std::size_t index : indices) EXPECT_LT(index, 4u);
    std::set<std::size_t> seen;
    // The set holds distinct (index, thread) pairs. If threads A and B both ran as index 0, then
    // {0, A} and {0, B} would both be present and the second insert would fail.
    for (const auto& [index, id] : pairs) EXPECT_TRUE(seen.insert(index).second) << "index shared by threads";
}

// Urgent tasks are taken before the tasks queued earlier, in their own
// order, and take places of the same bounded queue.
TEST(BoundedThreadPool, UrgentTasksGoFirstAndShareTheBound) {
    BoundedThreadPool pool(1, 4);
    Gate gate;
    std::future<void> first;
    ASSERT_NO_FATAL_FAILURE(hold_the_worker(pool, gate, first));
    std::mutex mutex;
    std::vector<int> order;
    const auto record = [&](int id) {
        return [&, id] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(id);
        };
    };
    std::vector<std::future<void>> futures;
    // With the worker parked, two ordinary and two urgent tasks fill all 4 places, so the fifth
    // submission has to wait.
    futures.push_back(pool.submit(record(1)));
    futures.push_back(pool.submit(record(2)));
    futures.push_back(pool.submit_urgent(record(3)));
    futures.push_back(pool.submit_urgent(record(4)));
    PendingSubmit fifth(pool, record(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fifth.returned());
    gate.open();
    fifth.join();
    first.get();
    for (auto& f : futures) f.get();
    fifth.future().get();
    // Urgent 3 and 4 overtake 1 and 2. Task 5 gets in only when a dequeue frees a place, and then
    // joins behind the ordinary tasks.
    EXPECT_EQ(order, (std::vector<int>{3, 4, 1, 2, 5}));
}

TEST(BoundedThreadPool, BlockedSubmitterIsRefusedWhenThePoolStops) {
    auto pool = std::make_unique<BoundedThreadPool>(1, 1);
    Gate gate;
    std::future<void> first;
    ASSERT_NO_FATAL_FAILURE(hold_the_worker(*pool, gate, first));
    auto queued = pool->submit([] {});
    std::atomic<bool> refused{false};
    std::thread submitter([&] {
        try {
            pool->submit([] {});
        } catch (const std::runtime_error& e) {
            refused = std::string(e.what()) == "thread pool is shutting down";
        }
    });
    // Lets the submitter block inside submit before the pool begins to go away.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Destruction needs its own thread: it joins the worker, which is parked until this thread
    // opens the gate, so resetting the pool here would deadlock.
    std::thread destroyer([&] { pool.reset(); });
    // The destructor wakes the submitter before it joins the busy worker.
    EXPECT_TRUE(eventually([&] { return refused.load(); }));
    gate.open();
    destroyer.join();
    submitter.join();
    EXPECT_TRUE(refused.load());
}

}  // namespace
}  // namespace korvel::detail
