/*
 * Threads from a pool the process keeps: a PooledThread runs its job on a
 * thread of the pool, started anew only when none is idle, and gives the
 * thread back once joined.  A run's parallel steps (the probe for threads,
 * the tile reads, the sectors, the result rows) use the same threads one
 * after the other instead of each starting its own.
 */
#pragma once

#include <functional>
#include <memory>

namespace lookout {

struct PoolSlot;

class PooledThread {
public:
    /* job runs on a thread of the pool; std::system_error when the pool has
     * no idle thread and no new one can be started. */
    explicit PooledThread(std::function<void()> job);
    PooledThread(PooledThread &&other) noexcept;
    PooledThread &operator=(PooledThread &&other) = delete;
    PooledThread(const PooledThread &) = delete;
    PooledThread &operator=(const PooledThread &) = delete;
    /* Joins the job when it was not joined. */
    ~PooledThread();

    /* Waits for the job to end. */
    void join();

private:
    std::shared_ptr<PoolSlot> slot_;
    unsigned long ticket_ = 0; /* the job's number in its slot */
};

/* Runs work on the calling thread and at the same time on up to threads - 1
 * pooled threads, as many as can be had (work shares out what there is to
 * do, so that fewer threads only take longer), and returns once all are
 * done. */
void run_on_pooled_threads(int threads, const std::function<void()> &work);

}  // namespace lookout
