#include "platform/audio.h"
#include "platform/linux/pulse/connection.h"

namespace platform {
namespace {

using Devices = std::vector<AudioDevice>;

/// Called once for each source or sink, and once more without one.
template <class Info>
void collect(pa_context*, const Info* info, int, void* devices) {
    if (!info || !info->name) return;
    static_cast<Devices*>(devices)->push_back({info->name, {info->sample_spec.rate, info->sample_spec.channels}});
}

Result<Devices> ask(std::invocable<pa_context*, Devices*> auto request) {
    const auto connection = TRY(pulse::Connection::open());
    Devices devices;
    const std::scoped_lock lock(*connection);
    TRY(connection->finish(request(connection->context(), &devices)));
    return devices;
}

Result<AudioDevice> first_of(Devices devices) {
    if (devices.empty()) return fail("There is no such device");
    return std::move(devices.front());
}

}  // namespace

Result<Devices> audio_inputs() {
    return ask(
        [](pa_context* context, Devices* into) { return pa_context_get_source_info_list(context, collect, into); });
}

Result<AudioDevice> default_audio_input() {
    const auto request = [](pa_context* context, Devices* into) {
        return pa_context_get_source_info_by_name(context, "@DEFAULT_SOURCE@", collect, into);
    };
    return first_of(TRY(ask(request)));
}

Result<AudioDevice> default_audio_output() {
    const auto request = [](pa_context* context, Devices* into) {
        return pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", collect, into);
    };
    return first_of(TRY(ask(request)));
}

}  // namespace platform
