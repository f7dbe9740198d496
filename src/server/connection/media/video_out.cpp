#include "server/connection/media/video_out.h"

#include "prask/encode/encoder.h"
#include "rt/blocking.h"
#include "server/video/frame_fetch.h"
#include "server/video/qos/video_qos.h"
#include "server/video/screenshot.h"
#include "server/video/video_anchors.h"

namespace kelvoran::server {
namespace {

using prask::Encoder;
using video_service::get_service_name;
using video_view::DETAIL_DISPLAY_BASE;
namespace encoding_update = prask::encoding_update;

}  // namespace

VideoOut::VideoOut(ConnectionContext& context, VideoSource source)
    : context_(context), source_(source), view_(context.id()) {
    const bool abr = abr_enabled();
    video_qos().lock()->add_user(context_.id(), abr);
}

VideoOut::~VideoOut() {
    video_service::notify_video_frame_fetched_by_conn_id(context_.id(), std::nullopt);
    Encoder::update(encoding_update::Remove{context_.id()});
    video_qos().lock()->remove_user(context_.id());
}

Task<> VideoOut::negotiate(vadro::PeerInfo& info) const {
    *info.mutable_encoding() = co_await rt::blocking(Encoder::supported_encoding);
    LOG_INFO("peer info supported_encoding: {}", info.encoding().ShortDebugString());
    if (const auto& options = context_.lr.option(); options.has_supported_decoding()) {
        Encoder::update(encoding_update::Update{context_.id(), options.supported_decoding()});
    } else {
        Encoder::update(encoding_update::NewOnlyVP9{context_.id()});
    }
}

void VideoOut::send(const Outgoing& outgoing) {
    const vadro::Message& message = *outgoing.message;
    if (message.has_video_frame() && !context_.lr.video_ack_required()) {
        video_service::notify_video_frame_fetched(message.video_frame().display(), context_.id(), outgoing.queued_at);
    }
    if (track_.send(message) || datagrams_.send(message)) return;
    context_.send(message);
}

void VideoOut::update_options(const vadro::OptionMessage& options) const {
    video_qos().lock()->set_user_quality(context_.id(), options.image_quality(), options.custom_image_quality());
    video_qos().lock()->set_user_custom_fps(context_.id(), options.custom_fps());
    if (options.has_supported_decoding()) {
        Encoder::update(encoding_update::Update{context_.id(), options.supported_decoding()});
    }
}

void VideoOut::refresh_video_display(std::optional<std::int32_t> display) const {
    if (display && *display < 0) return;
    const auto service = display ? std::optional(get_service_name(source_, *display)) : std::nullopt;
    context_.server->set_video_service_opt(service, video_service::OPTION_REFRESH);
}

void VideoOut::request_video_keyframe(std::int32_t display) const {
    if (display >= DETAIL_DISPLAY_BASE) return view_.request_keyframe();
    if (display < 0) return;
    context_.server->set_video_service_opt(get_service_name(source_, display), video_service::OPTION_KEYFRAME);
}

void VideoOut::recover(const vadro::VideoRecover& request) const {
    // Anchors are kept only while frames take a lossy road, and the viewer may ask just after it has left one.
    if (request.display() >= DETAIL_DISPLAY_BASE || video_anchors::lossy_viewers() == 0) {
        return request_video_keyframe(request.display());
    }
    if (request.display() < 0) return;
    const std::span held(request.anchors().data(), request.anchors().size());
    video_anchors::request(get_service_name(source_, request.display()), held);
}

void VideoOut::take_screenshot(const vadro::ScreenshotRequest& request) const {
    if (request.display() < 0 || request.display() >= DETAIL_DISPLAY_BASE) return;
    video_service::set_take_screenshot(source_, request.display(), request.sid(), context_.inner.tx());
    refresh_video_display(request.display());
}

void VideoOut::on_frame_acknowledged() const {
    video_service::notify_video_frame_fetched_by_conn_id(context_.id(), Clock::now());
}

void VideoOut::on_datagram_report(const vadro::VideoDatagramReport& report) {
    if (!datagrams_.is_requested()) return;
    datagrams_.on_report(report);
    for (const vadro::VideoRecover& decoded : report.decoded()) {
        if (decoded.display() < 0) continue;
        const std::span anchors(decoded.anchors().data(), decoded.anchors().size());
        video_anchors::confirm(get_service_name(source_, decoded.display()), anchors);
    }
}

void VideoOut::on_auto_adjust_fps(std::uint32_t fps) const {
    video_qos().lock()->user_auto_adjust_fps(context_.id(), fps);
}

void VideoOut::on_recording(bool recording) const {
    video_qos().lock()->user_record(context_.id(), recording);
}

void VideoOut::on_network_delay(Duration delay) const {
    video_qos().lock()->user_network_delay(context_.id(), static_cast<std::uint32_t>(rt::to_millis(delay)));
}

void VideoOut::on_probe_overdue(Duration age) const {
    video_qos().lock()->user_probe_overdue(context_.id(), age);
}

}  // namespace kelvoran::server
