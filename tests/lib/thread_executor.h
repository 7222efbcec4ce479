// An executor of plain threads for the library's pieces (quv_set_executor),
// for the tests and the benchmark drivers: threads started for each loop,
// the caller among them, taking the pieces from the last one down (the
// order must not matter).  Loops may nest: each starts threads of its own.
// One that is `busy` runs every loop on the caller, as a host's pool does
// when none of its threads is idle.
#ifndef QUV_THREAD_EXECUTOR_H
#define QUV_THREAD_EXECUTOR_H

#include "quv_host.h"

#include <atomic>
#include <thread>
#include <vector>

struct thread_executor {
    int width;
    bool busy = false;
    static void run(void *self, int count, quv_parallel_body body, void *context)
    {
        const thread_executor &ex = *static_cast<thread_executor *>(self);
        const int width = ex.busy ? 1 : ex.width;
        std::atomic<int> next{0};
        auto work = [&] {
            for (int i; (i = next.fetch_add(1)) < count;)
                body(context, count - 1 - i);
        };
        std::vector<std::thread> threads;
        for (int t = 1; t < width && t < count; t++)
            threads.emplace_back(work);
        work();
        for (std::thread &t : threads)
            t.join();
    }
};

// The library's executor while it lives, of `width` threads (1: none).
class executor_in_use {
    thread_executor ex_;
public:
    explicit executor_in_use(int width, bool busy = false) : ex_{width, busy}
    {
        quv_set_executor(thread_executor::run, &ex_, width);
    }
    ~executor_in_use() { quv_set_executor(nullptr, nullptr, 1); }
    executor_in_use(const executor_in_use &) = delete;
    executor_in_use &operator=(const executor_in_use &) = delete;
};

#endif
