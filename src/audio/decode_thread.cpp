#include "audio/decode_thread.h"

#include "audio/opus.h"
#include "audio/output.h"
#include "rt/thread.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::audio {
namespace {

constexpr auto REPORT_SPACING = 5s;

class AudioHandler {
public:
    void on_audio_format(AudioFormat format);
    void on_audio_frame(ByteView packet);

private:
    struct Playback {
        Decoder decoder;
        AudioOutput output;
    };

    void report_contention(AudioPlaybackStatus& status);

    std::optional<Playback> playback_;
    vadro_common::LogThrottle contention_log_{REPORT_SPACING};
};

void AudioHandler::on_audio_format(AudioFormat format) {
    LOG_DEBUG("recved audio format, sample rate={}", format.sample_rate);
    if (format.channels != 1 && format.channels != 2) {
        return LOG_ERROR("Unsupported audio channel count: {}", format.channels);
    }
    auto decoder = Decoder::create(format);
    if (!decoder) return LOG_ERROR("Failed to create audio decoder: {}", decoder.error());

    if (auto output = AudioOutput::start_audio(format)) {
        playback_ = Playback{std::move(*decoder), std::move(*output)};
    } else if (playback_ && playback_->output.remote_format() == format) {
        playback_->decoder = std::move(*decoder);
        LOG_ERROR("Failed to replace audio playback stream; keeping the existing compatible stream: {}",
                  output.error());
    } else {
        playback_.reset();
        LOG_ERROR("Failed to start audio playback: {}", output.error());
    }
}

void AudioHandler::on_audio_frame(ByteView packet) {
    if (!playback_) return;
    auto& [decoder, output] = *playback_;
    report_contention(output.status());
    if (!output.status().reading) return;

    const auto samples = decoder.decode(packet);
    if (!samples) {
        LOG_THROTTLED(WARN, REPORT_SPACING, "Failed to decode audio frame: {}", samples.error());
    } else if (const auto played = output.play(*samples); !played) {
        LOG_ERROR("Failed to resample decoded audio: {}", played.error());
    }
}

void AudioHandler::report_contention(AudioPlaybackStatus& status) {
    if (status.contended_reads == 0 || !contention_log_.due()) return;
    const std::size_t callbacks = status.contended_reads.exchange(0);
    LOG_DEBUG("Audio playback PCM buffer contention: callbacks={}", callbacks);
}

void decode_until_closed(rt::Receiver<MediaData>& media) {
    AudioHandler handler;
    while (const auto item = media.blocking_recv()) {
        std::visit(Overloaded{[&](AudioFormat format) { handler.on_audio_format(format); },
                              [&](const Bytes& packet) { handler.on_audio_frame(packet); }},
                   *item);
    }
    LOG_INFO("Audio decoder loop exits");
}

}  // namespace

rt::Sender<MediaData> start_audio_thread() {
    auto channel = rt::unbounded_channel<MediaData>();
    rt::spawn_thread("audio-decoder", [media = std::move(channel.receiver)]() mutable { decode_until_closed(media); });
    return channel.sender;
}

}  // namespace kelvoran::audio
