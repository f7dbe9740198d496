#include "prask/decode/wavefront.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>

namespace prask {
namespace {

using Job = int (*)(AVCodecContext*, void*, int, int);
using Execute = int (*)(AVCodecContext*, Job, void*, int*, int);

/// The library's own, which hands the jobs to its threads: one function for every context with slice threads.
std::atomic<Execute> library_execute = nullptr;

/// The rows of one picture, and the threads that share them.
struct Rows {
    Job job;
    void* argument;
    int* results;
    int count;
    int threads;
};

int run_turn(AVCodecContext* context, void* argument, int turn, int thread) {
    const auto& rows = *static_cast<const Rows*>(argument);
    for (int row = turn; row < rows.count; row += rows.threads) {
        const int result = rows.job(context, rows.argument, row, thread);
        if (rows.results) rows.results[row] = result;
    }
    return 0;
}

// Each row of a picture waits for the row above it to be two blocks ahead. The library wakes a waiting row with a
// signal on a condition that it shares with every row whose number leaves the same remainder by the number of
// threads, and a signal wakes one waiter. The library hands each row to whichever thread is free, and rows end out of
// turn where a picture is damaged, so that two rows of one remainder can wait at once: the signal meant for one may
// wake the other, and the first then waits for ever, as does the decoder. With the rows of each remainder on a thread
// of their own, one after the other, no two wait at once, and each row still waits only for rows that can end.
int execute_in_turns(AVCodecContext* context, Job job, void* argument, int* results, int count) {
    if (count <= 0) return 0;
    Rows rows{
        .job = job,
        .argument = argument,
        .results = results,
        .count = count,
        .threads = std::clamp(context->thread_count, 1, count),
    };
    return library_execute.load()(context, run_turn, &rows, nullptr, rows.threads);
}

}  // namespace

void give_each_thread_its_rows(AVCodecContext& context) {
    if (!(context.active_thread_type & FF_THREAD_SLICE) || context.execute2 == execute_in_turns) return;
    library_execute = context.execute2;
    context.execute2 = execute_in_turns;
}

}  // namespace prask
