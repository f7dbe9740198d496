// A connection as the host's services see it: an id and the queues that lead to its peer.
#pragma once

#include <cstdint>
#include <utility>

#include "rt/channel.h"
#include "rt/prelude.h"
#include "server/service.h"

namespace kelvoran::server {

/// A message on its way to a peer.
struct Outgoing {
    Instant queued_at;
    SharedMessage message;
};

using OutgoingSender = rt::Sender<Outgoing>;

/// Copyable, and usable from any thread. What is meant for an absent or closed queue is dropped.
class ConnInner {
public:
    ConnInner() = default;
    ConnInner(std::int32_t id, OutgoingSender tx, OutgoingSender tx_video = {})
        : id_(id), tx_(std::move(tx)), tx_video_(std::move(tx_video)) {}

    std::int32_t id() const { return id_; }

    /// Never waits. Video frames, and the display switches that must keep their place among them, take the video queue.
    void send(SharedMessage message) const;
    void send(vadro::Message message) const;

    const OutgoingSender& tx() const { return tx_; }
    const OutgoingSender& tx_video() const { return tx_video_; }

private:
    std::int32_t id_ = 0;
    OutgoingSender tx_;
    OutgoingSender tx_video_;
};

using Service = BasicService<ConnInner>;
using GenericService = ServiceTmpl<ConnInner>;

}  // namespace kelvoran::server
