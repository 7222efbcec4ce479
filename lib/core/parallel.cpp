// Work inside one read or write split into pieces that the host's executor
// runs (quv_set_executor); the library itself starts no thread.  Each piece
// holds its messages and its failure, and the calling thread hands them on
// in the pieces' order, so that what the caller sees is what a loop over the
// pieces in turn would show.
#include "../quv_internal.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::atomic<quv_parallel_run> executor_run{nullptr};
std::atomic<void *> executor_self{nullptr};
std::atomic<int> executor_width{1};

struct piece_result {
    std::string messages;
    std::exception_ptr error;
    bool counted = false; // a failure of the library's, with its text
    quv::failure_record failure;
};

struct parallel_loop {
    quv_parallel_body body;
    void *context;
    std::vector<piece_result> results;
    std::atomic<int> first_failed{INT_MAX};
};

void lower_to(std::atomic<int> &v, int i)
{
    int seen = v.load(std::memory_order_relaxed);
    while (i < seen && !v.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
}

void run_piece(void *context, int i)
{
    parallel_loop &loop = *static_cast<parallel_loop *>(context);
    // a piece after one that failed is never seen: a loop in turn stops there
    if (i > loop.first_failed.load(std::memory_order_relaxed))
        return;
    piece_result &r = loop.results[(size_t)i];
    try {
        quv::message_hold hold;
        try {
            loop.body(loop.context, i);
        } catch (const quv::failure &) {
            r.error = std::current_exception();
            r.counted = true;
            r.failure.keep();
            lower_to(loop.first_failed, i);
        } catch (...) {
            r.error = std::current_exception();
            lower_to(loop.first_failed, i);
        }
        r.messages = hold.take();
    } catch (...) { // no memory left for the messages
        if (!r.error)
            r.error = std::current_exception();
        lower_to(loop.first_failed, i);
    }
}

} // namespace

int quv::parallel_width()
{
    if (!executor_run.load(std::memory_order_acquire))
        return 1;
    return executor_width.load(std::memory_order_acquire);
}

void quv::run_parallel(int n, quv_parallel_body body, void *context)
{
    quv_parallel_run run = executor_run.load(std::memory_order_acquire);
    if (!run || n < 2) {
        for (int i = 0; i < n; i++)
            body(context, i);
        return;
    }
    parallel_loop loop;
    loop.body = body;
    loop.context = context;
    loop.results.resize((size_t)n);
    run(executor_self.load(std::memory_order_acquire), n, run_piece, &loop);
    for (piece_result &r : loop.results) {
        if (!r.messages.empty())
            quv::message("%s", r.messages.c_str());
        if (r.error) {
            if (r.counted)
                r.failure.restore();
            std::rethrow_exception(r.error);
        }
    }
}

extern "C" {

void quv_set_executor(quv_parallel_run run, void *executor, int width)
{
    executor_self.store(executor, std::memory_order_release);
    executor_width.store(width < 1 ? 1 : width, std::memory_order_release);
    executor_run.store(width < 2 ? nullptr : run, std::memory_order_release);
}

// The holds that a host asked for, innermost last.
namespace {
thread_local std::vector<std::unique_ptr<quv::message_hold>> host_holds;
}

void quv_hold_messages(void)
{
    try {
        host_holds.emplace_back(new quv::message_hold);
    } catch (...) { // no memory: messages go where they would have gone
    }
}

char *quv_release_messages(void)
{
    if (host_holds.empty())
        return nullptr;
    std::string text;
    try {
        text = host_holds.back()->take();
    } catch (...) {
    }
    host_holds.pop_back();
    if (text.empty())
        return nullptr;
    char *p = static_cast<char *>(malloc(text.size() + 1));
    if (p)
        memcpy(p, text.data(), text.size() + 1);
    return p;
}

} // extern "C"
