#include "server/audio/capture.h"

#include "base/message.h"
#include "server/audio/frame_processor.h"

namespace kelvoran::server {
namespace {

SharedMessage format_message(audio::AudioFormat format) {
    auto message = std::make_shared<vadro::Message>();
    auto& announced = *message->mutable_misc()->mutable_audio_format();
    announced.set_sample_rate(format.sample_rate);
    announced.set_channels(format.channels);
    return message;
}

vadro::Message frame_message(ByteView packet) {
    vadro::Message message;
    message.mutable_audio_frame()->set_data(packet.data(), packet.size());
    return message;
}

}  // namespace

Result<std::unique_ptr<AudioCapture>> AudioCapture::open(const platform::AudioDevice& device,
                                                         const ServiceHandle& service) {
    const audio::AudioFormat target = audio::encoder_format_for(device.format);
    auto encoder = TRY(audio::Encoder::create(target));
    std::unique_ptr<AudioCapture> capture(new AudioCapture(std::move(encoder), service));
    TRY(capture->build_input_stream(device, target));
    LOG_INFO("Input device: {}", device.name);
    LOG_INFO("Default input format: {}", device.format);
    LOG_DEBUG("Audio sample rate : {}", target.sample_rate);
    return capture;
}

AudioCapture::AudioCapture(audio::Encoder encoder, const ServiceHandle& service)
    : announcement_(format_message(encoder.format())),
      worker_(std::move(encoder), [service](ByteView packet) { service.send(frame_message(packet)); }) {}

Result<> AudioCapture::build_input_stream(const platform::AudioDevice& device, audio::AudioFormat target) {
    const auto submit = [this](audio::Samples block) { worker_.submit(block); };
    auto processor = TRY(CaptureFrameProcessor::create(device.format, target, submit));

    auto consume = [this, processor = std::move(processor)](audio::Samples delivered) mutable {
        if (failed_) return;
        if (const auto processed = processor.process(delivered); !processed) {
            LOG_ERROR("Failed to process captured audio frame; requesting stream restart: {}", processed.error());
            failed_ = true;
        }
    };
    const auto on_lost = [this](const Error& error) {
        LOG_ERROR("Audio capture stream interrupted: {}", error);
        failed_ = true;
    };
    stream_ = TRY(platform::open_audio_input(device, std::move(consume), on_lost));
    return {};
}

Result<> AudioCapture::start() {
    TRY(stream_->start());
    LOG_INFO("Audio capture start call succeeded");
    return {};
}

}  // namespace kelvoran::server
