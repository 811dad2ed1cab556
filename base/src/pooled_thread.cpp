/*
 * The process's pool of threads; see lookout/pooled_thread.h.
 *
 * Each thread of the pool owns a slot, where a job is handed to it and
 * where its end is awaited.  The pool is never torn down: its threads are
 * detached and hold the pool's state with them, so that a process may end
 * from any thread, a pool thread or a thread that waits for one, as it may
 * with threads of its own.  A child process made by fork has none of its
 * parent's threads: its first PooledThread starts a pool of its own.
 */
#include "lookout/pooled_thread.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lookout {

/* Jobs are counted: a slot is given back to the pool before its job is
 * counted as ended, so that a joiner that at once wants a thread again gets
 * this one, and the next job may be handed over before that count. */
struct PoolSlot {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> job;
    unsigned long handed = 0, ended = 0;
};

namespace {

struct PoolState {
    std::mutex lock;
    std::vector<std::shared_ptr<PoolSlot>> idle;
    pid_t pid = getpid();
};

/* The pool of this process. */
std::shared_ptr<PoolState> pool() {
    static std::mutex lock;
    static std::shared_ptr<PoolState> state;
    std::lock_guard<std::mutex> guard(lock);
    if (!state || state->pid != getpid()) state = std::make_shared<PoolState>();
    return state;
}

void serve(std::shared_ptr<PoolState> state, std::shared_ptr<PoolSlot> slot) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(slot->lock);
            slot->changed.wait(guard, [&] { return slot->ended < slot->handed; });
            job = std::move(slot->job);
        }
        job();
        job = nullptr;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->idle.push_back(slot);
        }
        {
            std::lock_guard<std::mutex> guard(slot->lock);
            ++slot->ended;
        }
        slot->changed.notify_all();
    }
}

/* A new thread of the pool, serving its slot; std::system_error when none
 * can be started. */
std::shared_ptr<PoolSlot> start_thread(const std::shared_ptr<PoolState> &state) {
    auto slot = std::make_shared<PoolSlot>();
    std::thread(serve, state, slot).detach();
    return slot;
}

std::shared_ptr<PoolSlot> idle_slot(const std::shared_ptr<PoolState> &state) {
    {
        std::lock_guard<std::mutex> guard(state->lock);
        if (!state->idle.empty()) {
            std::shared_ptr<PoolSlot> slot = std::move(state->idle.back());
            state->idle.pop_back();
            return slot;
        }
    }
    return start_thread(state);
}

}  // namespace

PooledThread::PooledThread(std::function<void()> job) : slot_(idle_slot(pool())) {
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        slot_->job = std::move(job);
        ticket_ = ++slot_->handed;
    }
    slot_->changed.notify_all();
}

PooledThread::PooledThread(PooledThread &&other) noexcept
    : slot_(std::move(other.slot_)), ticket_(other.ticket_) {}

PooledThread::~PooledThread() { join(); }

void PooledThread::join() {
    if (!slot_) return;
    {
        std::unique_lock<std::mutex> guard(slot_->lock);
        slot_->changed.wait(guard, [&] { return slot_->ended >= ticket_; });
    }
    slot_.reset();
}

void run_on_pooled_threads(int threads, const std::function<void()> &work) {
    std::vector<PooledThread> pool;
    pool.reserve(static_cast<size_t>(std::max(threads, 1)));
    for (int k = 1; k < threads; ++k) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            /* No thread to be had: the others, and this one, do it all. */
            break;
        }
    }
    work();
    for (PooledThread &t : pool) t.join();
}

}  // namespace lookout
