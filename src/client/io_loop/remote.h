// The loop of one connection. It waits on the host, the interface and its timers, and hands each event to the
// collaborator whose business it is. Everything here runs on one task.
#pragma once

#include <memory>

#include "client/files/file_jobs.h"
#include "client/io_loop/clipboard_sync.h"
#include "client/io_loop/cursors.h"
#include "client/io_loop/datagram_in.h"
#include "client/io_loop/display_news.h"
#include "client/io_loop/host_facts.h"
#include "client/io_loop/host_notices.h"
#include "client/io_loop/peer_link.h"
#include "client/io_loop/shown_display.h"
#include "client/io_loop/sound.h"
#include "client/io_loop/statistics.h"
#include "client/login/password_login.h"
#include "client/media/video_displays.h"
#include "client/session.h"
#include "common/throttled_interval.h"
#include "transport/webrtc_video/viewer.h"

namespace kelvoran::client {

class Remote {
public:
    Remote(std::shared_ptr<Session> session, Round& round, PeerLink& link,
           std::optional<trusted_devices::client::Session> trusted);

    /// Ends when the connection does, or when it is told to.
    Task<> run();

private:
    // From the host.
    Task<> on_received(vadro_common::Received received);
    Task<> handle_msg_from_peer(ByteView packet);
    Task<> dispatch(ByteView packet);
    Task<> on_hash(vadro::Hash hash);
    Task<> on_login_response(vadro::LoginResponse response);
    void on_video_frame(vadro::VideoFrame frame);
    void on_test_delay(const vadro::Message& probe);
    void on_misc(const vadro::Misc& misc);
    void on_permission(const vadro::PermissionInfo& permission);
    void on_switch_display(const vadro::SwitchDisplay& display);
    void on_display_list(vadro::PeerInfo peer);
    /// Shows the display as though the user had chosen it.
    void switch_to(int display);

    // From the video datagrams and the video track.
    Task<> on_datagram_frames(DatagramIn::Frames frames);
    Task<> on_webrtc_video(webrtc_video::Event event);
    void give_up_webrtc_video(std::string_view reason);

    // From the interface and the session's workers.
    Task<> handle_msg_from_ui(Data command);
    void forward(vadro::Message& message);

    // From the timers.
    void on_silence_check();
    void on_status_tick();

    /// The host has been silent too long: lost, and its link aborted.
    void time_out(std::string_view quic_reason);
    /// Ends the loop, and tells the user why. A session on the QUIC relay only logs `quic_reason`, and starts afresh
    /// without QUIC.
    void lose_connection(const Error& error, std::string_view quic_reason);
    /// Ends the loop, and tells the user why, whatever the transport: a host that sends more than it may is not
    /// tried again.
    void end_with(const Error& error);
    /// Ends the loop as `end_with` does, for what a handler threw. A cancelling passes on.
    void end_with_failure(const std::exception_ptr& failure);
    void stop() { running_ = false; }

    std::shared_ptr<Session> session_;
    rt::Receiver<Data>& commands_;
    PeerLink& link_;

    PasswordLogin login_;
    HostFacts host_;
    HostNotices notices_;
    VideoDisplays video_;
    Sound sound_;
    Cursors cursors_;
    DisplayNews displays_;
    ShownDisplay shown_;
    ClipboardSync clipboard_;
    Statistics statistics_;
    FileJobs files_;
    std::optional<DatagramIn> datagrams_;
    std::optional<webrtc_video::Viewer> viewer_;

    ThrottledInterval silence_timer_;
    ThrottledInterval status_timer_;
    bool running_ = true;
    bool received_ = false;
    bool logged_in_ = false;
    bool first_frame_received_ = false;
};

}  // namespace kelvoran::client
