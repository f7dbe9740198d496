#include "server/video/run/captured_display.h"

#include "desktop/privacy_message.h"
#include "desktop/privacy_mode.h"
#include "platform/permissions.h"
#include "prask/encode/encoder_cfg.h"
#include "server/video/display_service.h"
#include "server/video/video_view.h"

namespace kelvoran::server::video_service {

namespace privacy_mode = desktop::privacy_mode;

namespace {

rt::Failure wait_for_return(std::size_t index, std::size_t count, bool& gone) {
    if (!std::exchange(gone, true)) {
        LOG_WARN("Display {} went away, {} left; its viewers wait for it to come back", index, count);
    }
    return start_over(fmt::format("Failed to get display {}, displays len: {}", index, count));
}

}  // namespace

CapturedDisplay::CapturedDisplay(const ServiceHandle& service, std::size_t index, const prask::Display& display,
                                 std::size_t display_count, std::optional<Geometry>& told)
    : service_(service),
      index_(index),
      geometry_{display_count, display.bounds().x, display.bounds().y, display.pixel_size()},
      told_(told),
      privacy_mode_conn_id_(privacy_mode::get_privacy_mode_conn_id()) {}

Result<CapturedDisplay> CapturedDisplay::open(const ServiceHandle& service, VideoSource source, std::size_t index,
                                              RunMemory& memory) {
    if (source == VideoSource::Camera) return fail("Failed to get camera {}, cameras len: {}", index, 0);

    const auto displays = TRY(prask::Display::all());
    if (index >= displays.size()) return wait_for_return(index, displays.size(), memory.gone);
    if (std::exchange(memory.gone, false)) LOG_INFO("Display {} is back", index);
    std::optional<Geometry>& told = memory.told;
    // Or the run would be compared with a list that is older than itself.
    display_service::update_sync_displays(displays);

    CapturedDisplay captured(service, index, displays[index], displays.size(), told);
    if (!told) told = captured.geometry_;
    TRY(captured.try_broadcast_display_changed());
    TRY(captured.open_capturer(displays[index]));
    return captured;
}

bool CapturedDisplay::is_listed() const {
    return display_service::sync_display(index_).has_value();
}

Result<> CapturedDisplay::open_capturer(const prask::Display& display) {
    LOG_DEBUG("#displays={}, current={}, origin: ({}, {}), width={}, height={}, cpus={}, name:{}",
              geometry_.display_count, index_, geometry_.x, geometry_.y, geometry_.size.width, geometry_.size.height,
              prask::configured_processors(), display.name());
    LOG_DEBUG("Try create capturer with capturer privacy mode id {}", privacy_mode_conn_id_);
    if (privacy_mode_conn_id_ != privacy_mode::NO_CONNECTION) {
        LOG_INFO("In privacy mode, the peer side cannot watch the screen");
    }
    if (!platform::can_record_screen()) return fail("Screen recording is not granted");

    LOG_DEBUG("Create capturer from prask");
    const auto base_layer = video_view::base_size(index_, geometry_.size);
    if (base_layer) LOG_INFO("base layer: {}x{}", base_layer->width, base_layer->height);
    auto capturer = prask::Capturer::scaled(display, base_layer.value_or(geometry_.size));
    if (!capturer) return fail(capturer.error().context("Failed to create capturer"));
    capturer_ = std::move(*capturer);
    return ok();
}

Result<> CapturedDisplay::try_broadcast_display_changed() const {
    const auto displays = display_service::get_sync_displays();
    if (index_ >= displays.size()) return ok();
    const vadro::DisplayInfo& info = displays[index_];
    const Geometry current{displays.size(), info.x(), info.y(), {info.width(), info.height()}};
    if (std::exchange(told_, current) == current) return ok();

    LOG_INFO("Display {} changed", info.ShortDebugString());
    const auto message = std::make_shared<const vadro::Message>(
        *display_service::make_display_changed_msg(index_, info, VideoSource::Monitor));
    service_.send_shared(message);
    TRY(service_.snapshot([&](ServiceSwap& newcomers) {
        newcomers.send_shared(message);
        return ok();
    }));
    return start_over(SWITCH);
}

Result<> CapturedDisplay::refresh_and_broadcast_display_changed() const {
    if (const auto displays = prask::Display::all()) display_service::update_sync_displays(*displays);
    return try_broadcast_display_changed();
}

Result<> CapturedDisplay::check_privacy_mode_changed() const {
    const std::int32_t owner = privacy_mode::get_privacy_mode_conn_id();
    if (owner == privacy_mode_conn_id_) return ok();

    if (owner != privacy_mode::NO_CONNECTION) {
        service_.send_to_others(desktop::make_privacy_mode_msg(vadro::BackNotification::PrvOnByOther, {}), owner);
    }
    LOG_INFO("switch due to privacy mode changed");
    std::ignore = refresh_and_broadcast_display_changed();
    return start_over(SWITCH);
}

Result<> CapturedDisplay::check_base_layer_changed() const {
    const auto current = capturer_->output_size();
    const prask::Size wanted = video_view::base_size(index_, geometry_.size).value_or(geometry_.size);
    if (!current || *current == wanted) return ok();
    LOG_INFO("base layer ({}, {}) -> ({}, {})", current->width, current->height, wanted.width, wanted.height);
    return start_over(SWITCH);
}

}  // namespace kelvoran::server::video_service
