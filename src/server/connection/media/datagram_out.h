// A connection's video as datagrams, for a peer that came through the QUIC relay and has asked for them.
#pragma once

#include <optional>

#include "server/connection/context.h"
#include "server/video/video_anchors.h"
#include "transport/video_datagrams/video_sender.h"

namespace kelvoran::server {

class DatagramOut {
public:
    explicit DatagramOut(ConnectionContext& context) : context_(context) {}

    /// Changes nothing if the connection has no datagrams.
    void on_request();
    bool is_requested() const { return sender_.has_value(); }

    /// True if the message has been seen to.
    bool send(const vadro::Message& message);

    /// Only once requested.
    void on_report(const vadro::VideoDatagramReport& report);

private:
    ConnectionContext& context_;
    std::optional<relay_quic::VideoSender> sender_;
    std::optional<video_anchors::LossyViewer> lossy_;
};

}  // namespace kelvoran::server
