#include "audio/decode_thread.h"

#include "audio/opus.h"
#include "audio/output.h"
#include "audio/output_retry.h"
#include "rt/thread.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::audio {
namespace {

constexpr auto REPORT_SPACING = 5s;

class AudioHandler {
public:
    void on_audio_format(AudioFormat format, Instant now);
    void on_audio_frame(ByteView packet, Instant now);

private:
    /// What the peer's sound needs. The output is missing while no device can be opened for it.
    struct Playback {
        AudioFormat format;
        Decoder decoder;
        std::optional<AudioOutput> output;
    };

    /// Opens the output again when it has gone and a try is due. Gives whether there is one.
    bool has_output(Playback& playback, Instant now);
    void report_contention(AudioPlaybackStatus& status);

    std::optional<Playback> playback_;
    OutputRetry retry_;
    vadro_common::LogThrottle contention_log_{REPORT_SPACING};
};

void AudioHandler::on_audio_format(AudioFormat format, Instant now) {
    LOG_DEBUG("recved audio format, sample rate={}", format.sample_rate);
    if (format.channels != 1 && format.channels != 2) {
        return LOG_ERROR("Unsupported audio channel count: {}", format.channels);
    }
    auto decoder = Decoder::create(format);
    if (!decoder) return LOG_ERROR("Failed to create audio decoder: {}", decoder.error());

    auto output = AudioOutput::start_audio(format);
    if (output) {
        playback_ = Playback{format, std::move(*decoder), std::move(*output)};
        retry_.opened();
    } else if (playback_ && playback_->output && playback_->output->remote_format() == format) {
        playback_->decoder = std::move(*decoder);
        LOG_ERROR("Failed to replace audio playback stream; keeping the existing compatible stream: {}",
                  output.error());
    } else {
        playback_ = Playback{format, std::move(*decoder), std::nullopt};
        retry_.failed(output.error(), now);
        LOG_ERROR("Failed to start audio playback: {}", output.error());
    }
}

void AudioHandler::on_audio_frame(ByteView packet, Instant now) {
    // Until there is an output, the sound is dropped: queued, it would only be heard late.
    if (!playback_ || !has_output(*playback_, now)) return;
    AudioOutput& output = *playback_->output;
    report_contention(output.status());
    if (!output.status().reading) return;

    const auto samples = playback_->decoder.decode(packet);
    if (!samples) {
        LOG_THROTTLED(WARN, REPORT_SPACING, "Failed to decode audio frame: {}", samples.error());
    } else if (const auto played = output.play(*samples); !played) {
        LOG_ERROR("Failed to resample decoded audio: {}", played.error());
    }
}

bool AudioHandler::has_output(Playback& playback, Instant now) {
    if (playback.output && playback.output->status().has_gone) {
        playback.output.reset();
        retry_.lost(now);
    }
    if (playback.output || !retry_.is_due(now)) return playback.output.has_value();

    auto output = AudioOutput::start_audio(playback.format);
    if (!output) {
        if (retry_.failed(output.error(), now)) LOG_DEBUG("Audio playback stream not reopened yet: {}", output.error());
        return false;
    }
    playback.output = std::move(*output);
    retry_.opened();
    LOG_INFO("Audio playback stream reopened");
    return true;
}

void AudioHandler::report_contention(AudioPlaybackStatus& status) {
    if (status.contended_reads == 0 || !contention_log_.due()) return;
    const std::size_t callbacks = status.contended_reads.exchange(0);
    LOG_DEBUG("Audio playback PCM buffer contention: callbacks={}", callbacks);
}

void decode_until_closed(rt::Receiver<MediaData>& media) {
    AudioHandler handler;
    while (const auto item = media.blocking_recv()) {
        std::visit(Overloaded{[&](AudioFormat format) { handler.on_audio_format(format, Clock::now()); },
                              [&](const Bytes& packet) { handler.on_audio_frame(packet, Clock::now()); }},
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
