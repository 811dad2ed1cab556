/*
 * The process's pool of threads: jobs handed out together run together,
 * each on a thread of its own; a joined thread is reused; a job handed to
 * a thread the moment it is given back still runs; and a child made by fork
 * gets threads of its own.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lookout/pooled_thread.h"

namespace {

/* Every job waits for all the others to start: they can only all end if
 * each has a thread of its own. */
void run_together(int jobs, std::set<std::thread::id> *ids) {
    std::mutex lock;
    std::condition_variable all_in;
    int in = 0;
    std::vector<lookout::PooledThread> threads;
    for (int i = 0; i < jobs; ++i)
        threads.emplace_back([&] {
            std::unique_lock<std::mutex> guard(lock);
            ids->insert(std::this_thread::get_id());
            ++in;
            all_in.notify_all();
            ASSERT_TRUE(
                all_in.wait_for(guard, std::chrono::seconds(30), [&] { return in == jobs; }));
        });
    for (lookout::PooledThread &t : threads) t.join();
}

TEST(PooledThread, JobsHandedOutTogetherRunTogetherAndThreadsAreReused) {
    std::set<std::thread::id> first, second;
    run_together(6, &first);
    EXPECT_EQ(first.size(), 6u);
    EXPECT_EQ(first.count(std::this_thread::get_id()), 0u);
    run_together(6, &second);
    EXPECT_EQ(second, first);
}

TEST(PooledThread, AJobHandedToAThreadAsItIsGivenBackRuns) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 20000; ++i) {
        lookout::PooledThread t([&] { ++ran; });
        t.join();
    }
    {
        /* Joined by their destructors, in any order. */
        std::vector<lookout::PooledThread> many;
        for (int i = 0; i < 64; ++i) many.emplace_back([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 20064);
}

TEST(PooledThread, AChildProcessHasThreadsOfItsOwn) {
    std::set<std::thread::id> ids;
    run_together(3, &ids);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> ran{0};
        {
            lookout::PooledThread a([&] { ++ran; }), b([&] { ++ran; });
        }
        _exit(ran.load() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
