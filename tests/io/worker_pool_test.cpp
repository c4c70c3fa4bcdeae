// The pool of threads that reads, sorts and writes large bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "worker_pool.h"

namespace {

// Every task runs once, on a worker of the pool, in one job after the other; jobs of one task
// and of none as well.
TEST(WorkerPool, RunsEveryTaskOnceOnItsWorkers) {
    WorkerPool pool(4);
    ASSERT_GE(pool.workers(), 1u);
    ASSERT_LE(pool.workers(), 4u);
    for (const size_t count : {1000, 1, 0, 7}) {
        std::vector<std::atomic<int>> runs(count);
        std::vector<std::atomic<int>> busy(pool.workers());
        std::atomic<bool> overlapping{false};
        pool.run(count, [&](size_t task, size_t worker) {
            ASSERT_LT(worker, pool.workers());
            overlapping = overlapping || busy[worker]++ != 0;
            ++runs[task];
            --busy[worker];
        });
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(runs[i], 1) << "task " << i << " of " << count;
        }
        EXPECT_FALSE(overlapping) << "a worker ran two tasks at once";
    }
}

// A job limited to fewer workers runs only on those, as the sort does when its scratch memory
// has room for no more.
TEST(WorkerPool, KeepsAJobToItsLimit) {
    WorkerPool pool(4);
    for (const size_t limit : {1, 2}) {
        std::vector<std::atomic<int>> runs(200);
        std::atomic<size_t> highest{0};
        pool.run(
            runs.size(),
            [&](size_t task, size_t worker) {
                ++runs[task];
                for (size_t seen = highest; worker > seen && !highest.compare_exchange_weak(seen, worker);) {
                }
            },
            limit);
        EXPECT_LT(highest, limit);
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 1; }));
    }
}

// The exception of the lowest failing task comes out after all tasks ran, and the pool goes on.
TEST(WorkerPool, PassesOnTheLowestFailureAfterAllTasks) {
    WorkerPool pool(3);
    std::atomic<int> ran{0};
    try {
        pool.run(50, [&](size_t task, size_t) {
            ++ran;
            if (task == 31 || task == 17) {
                throw std::runtime_error("task " + std::to_string(task));
            }
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 17");
    }
    EXPECT_EQ(ran, 50);
    ran = 0;
    pool.run(5, [&](size_t, size_t) { ++ran; });
    EXPECT_EQ(ran, 5);
}

}  // namespace
