#include "server/audio/audio_service.h"

#include <algorithm>
#include <atomic>

#include "rt/blocking.h"
#include "rt/guarded.h"
#include "server/audio/capture.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server::audio_service {
namespace {

using platform::AudioDevice;

constexpr auto PASS_INTERVAL = 33ms;
/// How often to look for a device that is missing, and for a sound server.
constexpr auto DEVICE_SEARCH_INTERVAL = 1s;
constexpr auto SERVER_SEARCH_INTERVAL = 5s;

/// A count and not a flag: there are two services, and neither may clear a request that it hasn't acted on.
std::atomic<std::uint64_t> restart_requests = 0;

rt::Guarded<std::optional<std::string>>& voice_call_input_device() {
    static auto* device = new rt::Guarded<std::optional<std::string>>;
    return *device;
}

/// Empty for the default input.
std::string wanted_device_name() {
    namespace config = vadro_common::config;
    return get_voice_call_input_device().value_or(config::Config::get_option(config::keys::AUDIO_INPUT));
}

Result<std::optional<AudioDevice>> find_input(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const auto devices = platform::audio_inputs();
    if (!devices) return fail(devices.error().context("Failed to get audio devices"));
    const auto found = std::ranges::find(*devices, name, &AudioDevice::name);
    return found == devices->end() ? std::nullopt : std::optional(*found);
}

Result<AudioDevice> choose_input(const std::string& name) {
    if (auto named = TRY(find_input(name))) return std::move(*named);
    auto device = platform::default_audio_input();
    if (!device) return fail(device.error().context("Failed to get default input device for loopback"));
    return device;
}

class State {
public:
    Result<> run(const ServiceHandle& service, Instant now);
    void reset() { *this = {}; }

private:
    bool has_wanted_device_returned(Instant now);
    Result<> play(const ServiceHandle& service);
    Result<> note_failure(const Error& error, Instant now);

    std::unique_ptr<AudioCapture> capture_;
    /// The device that was wanted, while the default one stands in for it.
    std::string missing_device_;
    std::uint64_t restarts_seen_ = 0;
    bool is_replacement_ = false;
    Instant next_search_;
    std::string last_failure_;
};

Result<> State::run(const ServiceHandle& service, Instant now) {
    if (capture_ && capture_->has_failed()) {
        LOG_WARN("Recreating audio capture stream after an error");
        request_restart();
    }
    const std::uint64_t requests = restart_requests;
    if (std::exchange(restarts_seen_, requests) != requests || has_wanted_device_returned(now)) {
        capture_.reset();
        next_search_ = now;
    }

    TRY(service.snapshot([&](ServiceSwap& newcomers) {
        if (capture_) newcomers.send_shared(capture_->announcement());
        next_search_ = now;
        return ok();
    }));
    if (capture_ || now < next_search_) return {};
    const auto started = play(service);
    return started ? started : note_failure(started.error(), now);
}

bool State::has_wanted_device_returned(Instant now) {
    if (!capture_ || missing_device_.empty() || now < next_search_) return false;
    next_search_ = now + DEVICE_SEARCH_INTERVAL;
    return find_input(missing_device_).value_or(std::nullopt).has_value();
}

Result<> State::play(const ServiceHandle& service) {
    const std::string wanted = wanted_device_name();
    const AudioDevice device = TRY(choose_input(wanted));
    auto capture = TRY(AudioCapture::open(device, service));
    // To everyone: those who joined while there was no capture have never had a format.
    service.send_shared(capture->announcement());
    TRY(capture->start());

    if (std::exchange(is_replacement_, true)) LOG_INFO("Audio capture stream recreated; replacement format sent");
    capture_ = std::move(capture);
    missing_device_ = device.name == wanted ? "" : wanted;
    last_failure_.clear();
    return {};
}

/// Passes on only what is news, and an error.
Result<> State::note_failure(const Error& error, Instant now) {
    const bool has_no_server = error.is(std::errc::connection_refused);
    next_search_ = now + (has_no_server ? SERVER_SEARCH_INTERVAL : DEVICE_SEARCH_INTERVAL);
    if (std::exchange(last_failure_, error.message()) == error.message()) return {};
    if (!has_no_server) return fail(error);
    LOG_INFO("Carrying on without sound: {}", error);
    return {};
}

}  // namespace

std::unique_ptr<Service> create() {
    auto service = std::make_unique<GenericService>(NAME, NeedsSnapshot::Yes);
    service->repeat<State>(PASS_INTERVAL,
                           [](const ServiceHandle& handle, State& state) { return state.run(handle, Clock::now()); });
    return service;
}

void request_restart() {
    LOG_INFO("restart the audio service, freezing now...");
    ++restart_requests;
}

void set_voice_call_input_device(std::optional<std::string> device, IfChosen if_chosen) {
    const auto chosen = voice_call_input_device().lock();
    if (*chosen == device || (*chosen && if_chosen == IfChosen::Keep)) return;
    *chosen = std::move(device);
    request_restart();
}

std::optional<std::string> get_voice_call_input_device() {
    return voice_call_input_device().copy();
}

Task<> choose_call_microphone() {
    const auto device = co_await rt::blocking(platform::default_audio_input);
    if (device) set_voice_call_input_device(device->name, IfChosen::Keep);
}

void forget_call_microphone() {
    set_voice_call_input_device(std::nullopt, IfChosen::Replace);
}

}  // namespace kelvoran::server::audio_service
