#include "server/video/video_service.h"

#include "prask/encode/encoder.h"
#include "rt/owner.h"
#include "server/video/qos/video_qos.h"
#include "server/video/run/video_loop.h"

namespace kelvoran::server::video_service {
namespace {

void report_encoder(const std::string& name, const prask::EncoderApi& encoder) {
    const auto qos = video_qos().lock();
    qos->set_encoder_kbps(encoder.bitrate());
    qos->set_can_change_quality(name, encoder.can_change_quality());
}

/// Only `memory` outlives a run: whatever has changed, the next one is built from how things are then.
Result<> run(const ServiceHandle& service, VideoSource source, std::size_t index, RunMemory& memory) {
    const std::string& name = service.name();
    // A run a second while the display is away, which the log has told of once.
    const auto level = [&memory] { return memory.gone ? rt::log::Level::Debug : rt::log::Level::Info; };
    LOG_AT(level(), "new video service: {}", name);
    video_qos().lock()->add_display(name);
    const rt::Defer stop([&] {
        LOG_AT(level(), "stop video service: {}", name);
        video_qos().lock()->drop_display(name);
        if (!service.ok()) memory = {};
    });

    // Recording bears on the codec, and the codec on the capturer.
    const Recording recording = Recording::current();
    prask::Encoder::set_recording(recording.any());
    auto display = TRY(CapturedDisplay::open(service, source, index, memory));

    const float quality = current_quality(name);
    auto setup = TRY(setup_encoder(display, name, recording, quality));
    report_encoder(name, *setup.encoder);
    LOG_INFO("initial quality: {}", quality);

    service.set_option(OPTION_REFRESH, "0");
    return VideoLoop(service, std::move(display), std::move(setup), recording).run();
}

}  // namespace

std::string get_service_name(VideoSource source, std::size_t index) {
    return fmt::format("{}{}", source == VideoSource::Camera ? "camera" : "monitor", index);
}

std::unique_ptr<Service> create(VideoSource source, std::size_t index) {
    auto service = std::make_unique<GenericService>(get_service_name(source, index), NeedsSnapshot::Yes);
    service->run([source, index, memory = RunMemory()](const ServiceHandle& handle) mutable {
        return run(handle, source, index, memory);
    });
    return service;
}

}  // namespace kelvoran::server::video_service
