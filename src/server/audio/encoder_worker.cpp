#include "server/audio/encoder_worker.h"

#include <algorithm>

#include "audio/crossfade.h"

namespace kelvoran::server {
namespace {

using audio::Samples;

/// Stops the packets once there has been nothing but digital silence for eight seconds.
class SilenceGate {
public:
    bool admits(Samples block) {
        const bool is_silent = std::ranges::all_of(block, [](float sample) { return sample == 0; });
        silent_blocks_ = is_silent ? silent_blocks_ + 1 : 0;
        if (silent_blocks_ == MOST_SILENT_BLOCKS + 1) LOG_DEBUG("Audio Zero Gate Attack");
        return silent_blocks_ <= MOST_SILENT_BLOCKS;
    }

private:
    static constexpr std::uint64_t MOST_SILENT_BLOCKS = 801;

    std::uint64_t silent_blocks_ = 0;
};

/// Says in the log what the real-time side can only count. Counts are in blocks.
class CaptureStatsReporter {
public:
    ~CaptureStatsReporter() { report(); }

    void note(std::size_t queued, std::size_t dropped, Instant now) {
        max_queued_ = std::max(max_queued_, queued);
        dropped_ += dropped;
        if (now - last_report_ < REPORT_PERIOD) return;
        last_report_ = now;
        report();
    }

private:
    static constexpr auto REPORT_PERIOD = 5s;

    void report() {
        if (max_queued_ == 0) return;
        LOG_TRACE(
            "Audio capture PCM handoff stats: observed_max_queued_packets={}, approx_queued_audio_ms={}, "
            "capacity_packets={}",
            max_queued_, max_queued_ * 1000 / audio::BLOCKS_PER_SECOND, CaptureEncoderWorker::QUEUE_BLOCKS);
        if (dropped_ > 0) LOG_WARN("Audio capture PCM handoff loss: dropped={}", dropped_);
        max_queued_ = dropped_ = 0;
    }

    std::size_t max_queued_ = 0;
    std::size_t dropped_ = 0;
    Instant last_report_ = Clock::now();
};

}  // namespace

CaptureEncoderWorker::CaptureEncoderWorker(audio::Encoder encoder, Publish publish)
    : handoff_(QUEUE_BLOCKS * audio::block_size(encoder.format())),
      thread_("audio-encoder", [this, encoder = std::move(encoder), publish = std::move(publish)]() mutable {
          run(std::move(encoder), std::move(publish));
      }) {}

CaptureEncoderWorker::~CaptureEncoderWorker() {
    stop_ = true;
    wake();
}

void CaptureEncoderWorker::submit(Samples block) {
    if (handoff_.push(block) > 0) ++dropped_;
    wake();
}

void CaptureEncoderWorker::wake() {
    ++wakeups_;
    wakeups_.notify_one();
}

void CaptureEncoderWorker::run(audio::Encoder encoder, Publish publish) {
    std::vector<float> block(audio::block_size(encoder.format()));
    audio::Crossfade gap_smoothing(encoder.format());
    SilenceGate gate;
    CaptureStatsReporter stats;

    while (true) {
        // Read before the queue, so that whatever happens after the look at it ends the wait.
        const int wakeups = wakeups_;
        const bool stopping = stop_;
        const std::size_t queued = handoff_.size() / block.size();
        if (queued == 0) {
            if (stopping) return;
            wakeups_.wait(wakeups);
            continue;
        }
        const auto taken = handoff_.pop(block);
        if (!taken || taken->count == 0) continue;
        stats.note(queued, dropped_.exchange(0), Clock::now());

        if (taken->after_gap) gap_smoothing.restart();
        gap_smoothing.apply(block);
        if (!gate.admits(block)) continue;
        if (const auto packet = encoder.encode(block)) {
            publish(*packet);
        } else {
            LOG_WARN("Failed to encode audio frame: {}", packet.error());
        }
    }
}

}  // namespace kelvoran::server
