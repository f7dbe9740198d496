// One input device being recorded, encoded and published.
#pragma once

#include <atomic>
#include <memory>

#include "server/audio/encoder_worker.h"
#include "server/service.h"

namespace kelvoran::server {

class AudioCapture {
public:
    /// Publishes nothing before `start`, which leaves time to send the announcement.
    static Result<std::unique_ptr<AudioCapture>> open(const platform::AudioDevice& device,
                                                      const ServiceHandle& service);
    Result<> start();

    /// The format of the packets, which a subscriber needs before the first of them.
    const SharedMessage& announcement() const { return announcement_; }
    /// Nothing more will come of it.
    bool has_failed() const { return failed_; }

private:
    AudioCapture(audio::Encoder encoder, const ServiceHandle& service);
    Result<> build_input_stream(const platform::AudioDevice& device, audio::AudioFormat target);

    SharedMessage announcement_;
    std::atomic<bool> failed_ = false;
    CaptureEncoderWorker worker_;
    /// Last, so that its callbacks have ended before anything that they use.
    std::unique_ptr<platform::AudioStream> stream_;
};

}  // namespace kelvoran::server
