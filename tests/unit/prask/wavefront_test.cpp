// How the rows of an H.265 picture are handed to the library's threads.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gmock/gmock.h>

#include <mutex>
#include <thread>

#include "prask/decode/wavefront.h"
#include "rt/owner.h"

namespace prask {
namespace {

constexpr int THREADS = 4;
constexpr int ROWS = 11;

/// What the rows saw of each other as they ran.
struct Rows {
    std::mutex mutex;
    std::vector<bool> running = std::vector<bool>(ROWS);
    std::vector<bool> ended = std::vector<bool>(ROWS);
    std::vector<int> threads = std::vector<int>(ROWS, -1);
    std::vector<std::string> faults;
};

int run_row(AVCodecContext* /*context*/, void* argument, int row, int thread) {
    auto& rows = *static_cast<Rows*>(argument);
    {
        const std::scoped_lock lock(rows.mutex);
        for (int other = row % THREADS; other < ROWS; other += THREADS) {
            if (rows.running[other]) rows.faults.push_back(fmt::format("rows {} and {} at once", other, row));
        }
        if (row >= THREADS && !rows.ended[row - THREADS]) {
            rows.faults.push_back(fmt::format("row {} before row {} ended", row, row - THREADS));
        }
        if (thread < 0 || thread >= THREADS) rows.faults.push_back(fmt::format("row {} on thread {}", row, thread));
        rows.running[row] = true;
        rows.threads[row] = thread;
    }
    // A row that takes long, as one behind a slow row does, while the others end at once, as damaged rows do.
    std::this_thread::sleep_for(row == 1 ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1));
    const std::scoped_lock lock(rows.mutex);
    rows.running[row] = false;
    rows.ended[row] = true;
    return row + 100;
}

TEST(RowsOfAPicture, ThoseOfOneRemainderRunInOrderOnOneThreadAndEveryRowRuns) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    ASSERT_NE(codec, nullptr);
    rt::Handle<AVCodecContext, avcodec_free_context> context(avcodec_alloc_context3(codec));
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = THREADS;
    ASSERT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    ASSERT_TRUE(context->active_thread_type & FF_THREAD_SLICE);
    give_each_thread_its_rows(*context);
    give_each_thread_its_rows(*context);  // Twice is once.

    for (const int count : {ROWS, 3}) {
        Rows rows;
        std::vector<int> results(ROWS);
        context->execute2(context.get(), run_row, &rows, results.data(), count);
        EXPECT_THAT(rows.faults, testing::IsEmpty()) << count << " rows";
        for (int row = 0; row < ROWS; ++row) {
            EXPECT_EQ(results[row], row < count ? row + 100 : 0) << row;
            EXPECT_EQ(rows.ended[row], row < count) << row;
            if (row >= THREADS && row < count) EXPECT_EQ(rows.threads[row], rows.threads[row - THREADS]) << row;
        }
    }
}

}  // namespace
}  // namespace prask
