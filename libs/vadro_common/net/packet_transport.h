// What a `Stream` runs over: a reliable, ordered carrier of whole packets. Length-prefixed frames on a byte pipe are
// one, WebSocket messages and a WebRTC data channel are others.
#pragma once

#include <optional>
#include <string>

#include "vadro_common/net/polled_fd.h"

namespace vadro_common {

/// `Tcp` stands for every framed byte pipe. `WebRtc` is protected by DTLS, so its packets are not sealed again.
enum class TransportKind { Tcp, WebSocket, WebRtc };

struct Arrival {
    enum class Kind { Packet, Text, End };

    /// `Text` is a WebSocket text message, which can't hold a sealed packet.
    Kind kind = Kind::Packet;
    /// Valid until the next `receive`.
    ByteView bytes{};
};

/// No member waits. They are never called at the same time, but may be from any thread. Destroying it closes it.
class PacketTransport {
public:
    virtual ~PacketTransport() = default;

    virtual TransportKind kind() const = 0;

    /// The next packet. Not called again after an error or the end.
    virtual Attempt<Arrival> receive() = 0;

    /// Wakes `waker` as soon as `receive`, having just given nothing, may give something.
    virtual void watch_receive(const rt::Waker& waker) = 0;

    /// Puts a packet of at most `MAX_FRAME_LENGTH` bytes behind those not yet sent. It is never dropped or cut short,
    /// whatever becomes of its sender.
    virtual void queue(Bytes packet) = 0;

    /// Sends what it can. Gives success once nothing is left, and an error once the connection has failed.
    virtual Attempt<> flush() = 0;

    /// Wakes `waker` as soon as `flush`, having just given nothing, may get further.
    virtual void watch_flush(const rt::Waker& waker) = 0;

    /// Called once the last packet that `receive` gave has been copied out, so that what held a long one can be given
    /// back before its copy is decoded, instead of at the next `receive`.
    virtual void release_received() {}

    /// A longer packet than this fails `receive`, before it has been buffered.
    virtual void set_max_packet_length(std::size_t length) = 0;

    /// Stops marking where packets end, if the transport can do without.
    virtual void set_raw() {}

    /// Ends the connection as broken rather than finished, dropping what has not yet reached the peer where the
    /// carrier can, so that none of it arrives later. Nothing is called after it but the destructor.
    virtual void abort() {}

    virtual std::optional<std::string> dtls_fingerprint(bool /*local*/) const { return std::nullopt; }
};

}  // namespace vadro_common
