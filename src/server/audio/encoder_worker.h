// The other half of capture: a thread that encodes the blocks of the real-time callback and publishes the packets.
#pragma once

#include <atomic>
#include <functional>

#include "audio/opus.h"
#include "audio/sample_ring.h"
#include "rt/thread.h"

namespace kelvoran::server {

class CaptureEncoderWorker {
public:
    /// Called on the worker's thread.
    using Publish = std::move_only_function<void(ByteView packet)>;

    /// When more than this wait for the encoder, the newest win.
    static constexpr std::size_t QUEUE_BLOCKS = 10;

    CaptureEncoderWorker(audio::Encoder encoder, Publish publish);
    /// What is still queued is published first.
    ~CaptureEncoderWorker();

    /// One block in the encoder's format. Never waits or allocates.
    void submit(audio::Samples block);

private:
    void run(audio::Encoder encoder, Publish publish);
    void wake();

    audio::SampleRing handoff_;
    std::atomic<std::size_t> dropped_ = 0;
    std::atomic<int> wakeups_ = 0;
    std::atomic<bool> stop_ = false;
    rt::Thread thread_;
};

}  // namespace kelvoran::server
