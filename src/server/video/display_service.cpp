#include "server/video/display_service.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <map>
#include <thread>

#include "platform/display_modes.h"
#include "rt/guarded.h"

namespace kelvoran::server::display_service {
namespace {

constexpr auto POLL_INTERVAL = 300ms;

struct SyncDisplaysInfo {
    std::vector<vadro::DisplayInfo> displays;
    bool published = false;
};

rt::Guarded<SyncDisplaysInfo>& sync_displays() {
    static auto& instance = *new rt::Guarded<SyncDisplaysInfo>;
    return instance;
}

/// By display name, the size in points from before a viewer first changed it.
using OriginalSizes = std::map<std::string, platform::DisplayMode>;

rt::Guarded<OriginalSizes>& resolution_changes() {
    static auto& instance = *new rt::Guarded<OriginalSizes>;
    return instance;
}

platform::DisplayMode current_size(const prask::Display& display) {
    return {display.bounds().width, display.bounds().height};
}

platform::DisplayMode original_size(const prask::Display& display) {
    const auto changes = resolution_changes().lock();
    const auto change = changes->find(display.name());
    return change == changes->end() ? current_size(display) : change->second;
}

void fill(vadro::Resolution& resolution, platform::DisplayMode mode) {
    resolution.set_width(mode.width);
    resolution.set_height(mode.height);
}

vadro::DisplayInfo describe(const prask::Display& display) {
    const prask::Size size = display.pixel_size();
    vadro::DisplayInfo info;
    info.set_x(display.bounds().x);
    info.set_y(display.bounds().y);
    info.set_width(size.width);
    info.set_height(size.height);
    info.set_name(display.name());
    info.set_online(true);
    info.set_scale(display.scale());
    fill(*info.mutable_original_resolution(), original_size(display));
    return info;
}

void publish_if_changed(const ServiceHandle& service) {
    vadro::Message message;
    {
        const auto shared = sync_displays().lock();
        if (std::exchange(shared->published, true)) return;
        message.mutable_peer_info()->mutable_displays()->Add(shared->displays.begin(), shared->displays.end());
    }
    service.send(std::move(message));
    LOG_INFO("Displays changed");
}

Result<> run(const ServiceHandle& service) {
    while (service.ok()) {
        TRY(service.snapshot([](ServiceSwap&) -> Result<> {
            sync_displays().lock()->published = false;
            return start_over("new subscriber");
        }));
        if (const auto displays = prask::Display::all()) {
            update_sync_displays(*displays);
            publish_if_changed(service);
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return ok();
}

}  // namespace

std::unique_ptr<Service> create() {
    auto service = std::make_unique<GenericService>(NAME, NeedsSnapshot::Yes);
    service->run(run);
    return service;
}

std::vector<vadro::DisplayInfo> update_sync_displays(std::span<const prask::Display> displays) {
    std::vector<vadro::DisplayInfo> described;
    std::ranges::transform(displays, std::back_inserter(described), describe);

    const auto shared = sync_displays().lock();
    if (!std::ranges::equal(described, shared->displays, google::protobuf::util::MessageDifferencer::Equals)) {
        *shared = {.displays = described, .published = false};
    }
    return described;
}

std::vector<vadro::DisplayInfo> get_sync_displays() {
    return sync_displays().lock()->displays;
}

std::optional<vadro::DisplayInfo> sync_display(std::size_t index) {
    const auto shared = sync_displays().lock();
    if (index >= shared->displays.size()) return std::nullopt;
    return shared->displays[index];
}

vadro::SupportedResolutions supported_resolutions(const std::string& display_name) {
    vadro::SupportedResolutions supported;
    if (display_name.empty()) return supported;
    for (const platform::DisplayMode mode : platform::resolutions(display_name))
        fill(*supported.add_resolutions(), mode);
    return supported;
}

std::optional<vadro::Message> make_display_changed_msg(std::size_t display, std::optional<vadro::DisplayInfo> info,
                                                       VideoSource source) {
    const bool camera = source == VideoSource::Camera;
    if (!info && !camera) info = sync_display(display);
    if (!info) return std::nullopt;

    vadro::Message message;
    vadro::SwitchDisplay& changed = *message.mutable_misc()->mutable_switch_display();
    changed.set_display(static_cast<std::int32_t>(display));
    changed.set_x(info->x());
    changed.set_y(info->y());
    changed.set_width(info->width());
    changed.set_height(info->height());
    *changed.mutable_resolutions() = supported_resolutions(camera ? "" : info->name());
    changed.set_allocated_original_resolution(info->release_original_resolution());
    return message;
}

void change_resolution(std::size_t index, std::int32_t width, std::int32_t height) {
    const auto displays = prask::Display::all();
    if (!displays || index >= displays->size()) return;
    const prask::Display& display = (*displays)[index];

    resolution_changes().lock()->try_emplace(display.name(), current_size(display));
    if (const auto changed = platform::change_resolution(display.name(), width, height); !changed) {
        LOG_ERROR("Failed to change resolution '{}' to ({},{}): {}", display.name(), width, height, changed.error());
    }
}

void restore_resolutions() {
    for (const auto& [name, size] : resolution_changes().replace({})) {
        LOG_INFO("Restore resolution of display '{}' to ({}, {})", name, size.width, size.height);
        if (const auto restored = platform::change_resolution(name, size.width, size.height); !restored) {
            LOG_ERROR("Failed to restore resolution of display '{}' to ({},{}): {}", name, size.width, size.height,
                      restored.error());
        }
    }
}

}  // namespace kelvoran::server::display_service
