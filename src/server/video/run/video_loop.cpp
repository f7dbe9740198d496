#include "server/video/run/video_loop.h"

#include "prask/convert.h"
#include "rt/owner.h"
#include "server/input/input_frame.h"
#include "server/video/frame_fetch.h"
#include "server/video/qos/video_qos.h"
#include "server/video/screenshot.h"
#include "server/video/video_anchors.h"
#include "server/video/video_view.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server::video_service {
namespace {

constexpr auto CHECK_INTERVAL = 1s;
constexpr auto FETCH_LIMIT = 3s;
constexpr auto FETCH_SLICE = 300ms;
constexpr unsigned MAX_REPEATS = 10;

}  // namespace

float current_quality(const std::string& name) {
    const float share = video_view::base_share(name);
    return video_qos().lock()->ratio() * share;
}

VideoLoop::VideoLoop(const ServiceHandle& service, CapturedDisplay display, EncoderSetup setup, Recording recording)
    : service_(service),
      display_(std::move(display)),
      publisher_(service, display_.index(), std::move(setup)),
      static_refresh_(publisher_.setup().cfg.codec),
      recording_(recording),
      quality_(publisher_.setup().cfg.quality) {}

Result<> VideoLoop::run() {
    while (service_.ok()) {
        const Instant start = Clock::now();
        TRY(follow_quality(start));
        TRY(follow_requests());
        TRY(follow_display(start));
        TRY(capture());
        TRY(wait_for_viewers());

        // The zero-copy capturer keeps the pace itself, which lets it answer a change the moment it happens.
        const Duration left = frame_interval_ - (Clock::now() - start);
        if (!display_.capturer().is_zero_copy() && left > 0s) input_frame::fences().pause(display_.index(), left);
    }
    return ok();
}

Result<> VideoLoop::follow_quality(Instant now) {
    prask::EncoderApi& encoder = publisher_.encoder();
    const float quality = current_quality(service_.name());
    const bool changed = std::exchange(quality_, quality) != quality;
    if (changed && encoder.can_change_quality()) LOG_IF_FAILED(encoder.set_quality(quality));

    const auto qos = video_qos().lock();
    if (changed && encoder.can_change_quality()) {
        qos->set_encoder_kbps(encoder.bitrate());
    } else if (changed && !qos->abr_usable() && qos->latest_quality().kind != UserQuality::Kind::Custom) {
        LOG_INFO("switch to change quality");
        return start_over(SWITCH);
    }
    if (qos->any_user_recording() != recording_.viewer_records) {
        LOG_INFO("switch due to record changed");
        return start_over(SWITCH);
    }
    if (now - last_quality_second_ > CHECK_INTERVAL) {
        last_quality_second_ = now;
        qos->second_tick(service_.name(), std::exchange(sent_frames_, 0), now);
    }
    frame_interval_ = qos->spf();
    display_.capturer().set_fps(qos->fps());
    return ok();
}

Result<> VideoLoop::follow_requests() {
    if (service_.set_option(OPTION_KEYFRAME, "0") == "1") {
        keyframe_owed_ = true;
        if (!publisher_.encoder().request_keyframe()) service_.set_option(OPTION_REFRESH, "1");
    }
    if (service_.get_option(OPTION_REFRESH) == "1" && !publisher_.is_holding_back()) {
        std::ignore = display_.refresh_and_broadcast_display_changed();
        LOG_INFO("switch to refresh");
        return start_over(SWITCH);
    }
    TRY(publisher_.setup().check_still_negotiated());
    return publisher_.admit_newcomers();
}

Result<> VideoLoop::follow_display(Instant now) {
    TRY(display_.check_privacy_mode_changed());
    if (now - last_display_check_ <= CHECK_INTERVAL) return ok();
    last_display_check_ = now;
    TRY(display_.try_broadcast_display_changed());
    return display_.check_base_layer_changed();
}

Result<> VideoLoop::capture() {
    input_frame::fences().begin_capture(display_.index());
    const auto frame = display_.capturer().frame(frame_interval_);
    if (!frame) {
        TRY(display_.refresh_and_broadcast_display_changed());
        // The next run waits for a display that has gone, and says so once.
        if (!display_.is_listed()) return start_over(fmt::format("{}", frame.error()));
        return fail(frame.error());
    }
    TRY(*frame ? on_new_picture(**frame) : on_still_screen());
    input_frame::fences().settle(display_.index(), frame->has_value(), publisher_.shown_serial());
    return ok();
}

Result<> VideoLoop::on_new_picture(const prask::CapturedFrame& frame) {
    serve_screenshot(VideoSource::Monitor, display_.index(), frame);
    if (const auto* raw = std::get_if<prask::RawImage>(&frame)) {
        TRY(prask::convert_to_yuv(*raw, publisher_.encoder().yuvfmt(), planes_));
        picture_ = prask::Yuv{planes_};
    } else {
        picture_ = std::get<prask::PixelBuffer>(frame);
    }
    repeats_ = 0;
    publisher_.on_new_picture();
    publisher_.encoder().set_changed(std::nullopt);
    const FrameOutcome outcome = TRY(send_picture());
    static_refresh_.on_new_picture(outcome, Clock::now());
    return ok();
}

Result<> VideoLoop::on_still_screen() {
    if (!picture_) return ok();
    // An encoder that has kept the last picture to itself is offered it again.
    const bool repeat =
        !publisher_.shown_serial() && !publisher_.encoder().immediate_output() && repeats_ < MAX_REPEATS;
    repeats_ += repeat;
    if (repeat || keyframe_owed_ || video_anchors::owes_frame(service_.name())) {
        TRY(send_picture());
    } else if (std::holds_alternative<prask::Yuv>(*picture_) || !publisher_.encoder().converged()) {
        // H.264 and H.265 come out sharp at once unless the bit rate held them back, and then cost no further frame.
        sharpen_picture();
    }
    return ok();
}

Result<FrameOutcome> VideoLoop::send_picture() {
    const FrameOutcome outcome = TRY(publisher_.handle_one_frame(*picture_));
    ++sent_frames_;
    keyframe_owed_ = keyframe_owed_ && outcome == FrameOutcome::Dropped;
    return outcome;
}

void VideoLoop::sharpen_picture() {
    if (!static_refresh_.is_due(quality_, frame_interval_, Clock::now())) return;
    const auto sent = publisher_.send_refresh(*picture_);
    if (sent) return static_refresh_.on_refreshed(publisher_.encoder().converged(), Clock::now());

    const unsigned failures = static_refresh_.on_failure(Clock::now());
    if (prask::is_no_output(sent.error())) {
        LOG_THROTTLED(TRACE, 1s, "static refresh produced no output: {}", sent.error());
    } else {
        LOG_THROTTLED(DEBUG, 1s, "static refresh failed ({}): {}", failures, sent.error());
    }
}

Result<> VideoLoop::wait_for_viewers() const {
    const rt::Defer finish([this] { frame_fetches().finish(display_.index()); });
    const Instant deadline = Clock::now() + FETCH_LIMIT;
    while (Clock::now() < deadline) {
        const ConnIds missing = frame_fetches().try_wait_next(display_.index(), FETCH_SLICE);
        // One that has left for another display, or for good, will never answer.
        if (std::ranges::none_of(missing, [this](std::int32_t id) { return service_.is_subed(id); })) break;
        TRY(display_.check_privacy_mode_changed());
    }
    return ok();
}

}  // namespace kelvoran::server::video_service
