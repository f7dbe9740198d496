// A peer as a viewer: its say in the choice of codec and quality, and the way by which frames reach it.
#pragma once

#include <optional>

#include "server/connection/context.h"
#include "server/connection/media/datagram_out.h"
#include "server/connection/media/track_out.h"
#include "server/video/video_service.h"
#include "server/video/video_view.h"

namespace kelvoran::server {

/// For a session with a picture. Display numbers are taken as the peer sent them, and may be anything.
class VideoOut {
public:
    VideoOut(ConnectionContext& context, VideoSource source);
    VideoOut(const VideoOut&) = delete;
    VideoOut& operator=(const VideoOut&) = delete;
    ~VideoOut();

    /// Adds the host's encoders to the answer to the login, and the peer's decoders to the choice of codec.
    Task<> negotiate(vadro::PeerInfo& info) const;

    /// A frame, or a display switch that keeps its place among the frames.
    void send(const Outgoing& outgoing);
    TrackOut& track() { return track_; }

    // The peer's requests.
    void update_options(const vadro::OptionMessage& options) const;
    /// Without a display, all of them.
    void refresh_video_display(std::optional<std::int32_t> display) const;
    void request_video_keyframe(std::int32_t display) const;
    void recover(const vadro::VideoRecover& request) const;
    void apply_view(const vadro::ViewRequest& request) { view_.apply(request, context_.inner.tx_video()); }
    void request_datagrams() { datagrams_.on_request(); }
    void take_screenshot(const vadro::ScreenshotRequest& request) const;

    // What the quality control learns of the peer and its link.
    void on_frame_acknowledged() const;
    void on_datagram_report(const vadro::VideoDatagramReport& report);
    void on_auto_adjust_fps(std::uint32_t fps) const;
    void on_recording(bool recording) const;
    void on_network_delay(Duration delay) const;
    void on_probe_overdue(Duration age) const;

private:
    ConnectionContext& context_;
    const VideoSource source_;
    video_view::View view_;
    TrackOut track_;
    DatagramOut datagrams_{context_};
};

}  // namespace kelvoran::server
