#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads for work on large files that splits into independent tasks, started once and used
// for every such job of a run. The calling thread works along as worker 0.
class WorkerPool {
public:
    using Task = std::function<void(size_t task, size_t worker)>;

    // Up to workers - 1 threads beside the caller; where a thread cannot be started, the pool
    // has fewer. Throws nothing but std::bad_alloc.
    explicit WorkerPool(size_t workers);
    // Ends and joins the threads. Must not be called while run() runs.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The workers there are, the calling thread among them (at least 1).
    size_t workers() const { return threads.size() + 1; }

    // Runs task(i, worker) once for every i below count, each worker (below workers(), and
    // below limit) one task after the other, and returns when all have ended. An exception of
    // a task is passed on then, that of the lowest task when there are several. Not to be
    // called from a task.
    void run(size_t count, const Task& task, size_t limit = SIZE_MAX);

private:
    void serve(size_t worker);
    void work(size_t worker);

    std::mutex lock;
    std::condition_variable started;
    std::condition_variable ended;
    std::vector<std::thread> threads;
    // The current job, guarded by lock.
    const Task* task = nullptr;
    size_t taskCount = 0;
    size_t workerLimit = 0;
    size_t nextTask = 0;
    size_t busy = 0;  // threads still at the current job
    size_t generation = 0;
    bool stopping = false;
    std::vector<std::exception_ptr> failures;
};

// The processors this process may run on, at most limit (and at least 1).
size_t availableProcessors(size_t limit);
