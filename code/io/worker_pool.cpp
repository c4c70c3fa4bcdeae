/*
 * Spreads the tasks of one job at a time over helper threads and the caller. run() sets up the job
 * under lock and raises generation, which wakes the helpers in serve(); they and the caller draw
 * task numbers in work() until none is left. The job is held by pointer only, so run() waits for
 * busy to reach 0 before it returns.
 */
#include "worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>

WorkerPool::WorkerPool(size_t workers) {
    const size_t helpers = std::max<size_t>(workers, 1) - 1;
    threads.reserve(helpers);
    for (size_t worker = 1; worker <= helpers; ++worker) {
        try {
            threads.emplace_back([this, worker] { serve(worker); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    started.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Tasks are handed out one at a time under the lock: they are few and large.
void WorkerPool::work(size_t worker) {
    std::unique_lock<std::mutex> guard(lock);
    while (worker < workerLimit && nextTask < taskCount) {
        const size_t i = nextTask++;
        guard.unlock();
        try {
            (*task)(i, worker);
        } catch (...) {
            guard.lock();
            // Kept under the task's own number; the worker goes on with the next task, so a
            // failure does not stop the rest.
            failures[i] = std::current_exception();
            continue;
        }
        guard.lock();
    }
}

void WorkerPool::serve(size_t worker) {
    size_t seen = 0;
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
        // Comparing generations instead of relying on the wake-up lets a helper that starts late
        // still find its job.
        started.wait(guard, [&] { return stopping || generation != seen; });
        if (stopping) {
            return;
        }
        seen = generation;
        guard.unlock();
        work(worker);
        guard.lock();
        if (--busy == 0) {
            ended.notify_one();
        }
    }
}

void WorkerPool::run(size_t count, const Task& job, size_t limit) {
    if (count == 0) {
        return;
    }
    const bool shared = !threads.empty() && count > 1 && limit > 1;
    {
        const std::lock_guard<std::mutex> guard(lock);
        task = &job;
        taskCount = count;
        workerLimit = std::max<size_t>(limit, 1);
        nextTask = 0;
        failures.assign(count, nullptr);
        // Counts every helper, also those beyond limit. With 3 helpers and a limit of 2, helpers 2
        // and 3 wake, get no task and just count down.
        busy = shared ? threads.size() : 0;
        generation += shared ? 1 : 0;
    }
    if (shared) {
        started.notify_all();
    }
    work(0);
    std::unique_lock<std::mutex> guard(lock);
    ended.wait(guard, [&] { return busy == 0; });
    task = nullptr;
    std::vector<std::exception_ptr> thrown;
    thrown.swap(failures);
    guard.unlock();
    // Goes by task number, so the lowest failed task decides, whichever failed first.
    for (const std::exception_ptr& failure : thrown) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

size_t availableProcessors(size_t limit) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int count = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    // With 8 processors a limit of 4 gives 4, and a limit of 0 gives 1.
    return std::clamp<size_t>(static_cast<size_t>(count), 1, std::max<size_t>(limit, 1));
}
