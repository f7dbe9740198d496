// One SCTP association over DTLS (RFC 8261), through usrsctp. Belongs to the I/O thread.
//
// Only packets leave by callback. Everything else is polled, so nothing re-enters the stack.
#pragma once

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "rt/prelude.h"

struct socket;

namespace rtc {

/// In each direction. It bounds how many channels a peer can open.
inline constexpr uint16_t SCTP_STREAMS = 64;

struct SctpMessage {
    uint16_t stream = 0;
    uint32_t protocol = 0;
    Bytes data;
};

class SctpAssociation {
public:
    struct Established {};
    /// The peer will send no more on these.
    struct StreamsReset {
        std::vector<uint16_t> streams;
    };
    struct Ended {
        Result<> result;
    };
    using Report = std::variant<Established, SctpMessage, StreamsReset, Ended>;

    explicit SctpAssociation(std::function<void(ByteView)> send_packet);
    SctpAssociation(const SctpAssociation&) = delete;

    /// Aborts the association, unless it has ended.
    ~SctpAssociation();

    /// Both ends connect, and the two attempts become one association.
    Result<> connect(uint16_t remote_port);

    void receive_packet(ByteView packet);

    /// While nobody asks, the receive window fills and the peer stops sending.
    std::optional<Report> next_report();

    /// False while the send buffer has no room for it.
    Result<bool> try_send(const SctpMessage& message);

    /// Tells the peer that nothing follows what was sent on `stream`.
    void reset_stream(uint16_t stream);

    /// Ends the association once the peer has acknowledged everything.
    void shut_down();

private:
    friend class SctpStack;

    Result<> configure();

    const std::function<void(ByteView)> send_packet_;
    /// What usrsctp knows this association by. Never reused, and never dereferenced.
    void* const address_;
    struct socket* socket_ = nullptr;
    /// The start of a message that usrsctp hands over in pieces.
    Bytes partial_;
};

}  // namespace rtc
