// The packet transport of a `Stream` that runs over a WebRTC data channel.
#pragma once

#include "rt/timer.h"
#include "vadro_common/net/packet_transport.h"
#include "vadro_common/webrtc/fragments.h"
#include "vadro_common/webrtc/session.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace vadro_common::webrtc {

/// All fragments of a packet enter the channel's queue together, so a sender that gives up leaves no half message.
class ChannelTransport final : public PacketTransport {
public:
    ChannelTransport(WebRTCStream handle, Session& session) : handle_(std::move(handle)), session_(session) {}
    ~ChannelTransport() override { handle_.close(); }

    const WebRTCStream& handle() const { return handle_; }

    TransportKind kind() const override { return TransportKind::WebRtc; }
    Attempt<Arrival> receive() override;
    void watch_receive(const rt::Waker& waker) override;
    void queue(Bytes packet) override;
    Attempt<> flush() override;
    void watch_flush(const rt::Waker& waker) override;
    void release_received() override { reassembler_.release(); }
    void set_max_packet_length(std::size_t length) override { reassembler_.set_max_frame_size(length); }
    std::optional<std::string> dtls_fingerprint(bool local) const override;

private:
    /// Whether the channel has opened. When it has, it is given what was held back for it.
    bool bind_channel();
    Attempt<Arrival> read();

    const WebRTCStream handle_;
    Session& session_;
    std::shared_ptr<rtc::DataChannel> channel_;
    /// Fragments that wait for the channel to open.
    std::vector<Bytes> held_;
    rt::Deadline send_deadline_;
    Reassembler reassembler_;
};

}  // namespace vadro_common::webrtc
