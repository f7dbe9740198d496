// How a connection opens and closes, as functions from one state to the next.
#pragma once

#include "korvil/packet.h"

namespace korvil {

enum class KcpConnectionFSM : std::uint8_t {
    Closed,
    SynReceived,
    SynSent,
    Established,
    /// We have sent FIN, and still receive.
    LocalClosed,
    /// The peer has sent FIN, and we may still send.
    PeerClosed,
};

struct Transition {
    KcpConnectionFSM fsm;
    /// The flags of the bare header to answer with, or 0 for no answer.
    KcpPacketHeaderFlags reply = 0;
};

/// For a packet of a connection that isn't known. `Closed` means that it stays unknown.
Transition on_first_packet(KcpPacketHeaderFlags received);

Transition on_peer_packet(KcpConnectionFSM fsm, KcpPacketHeaderFlags received);

/// For when we have finished sending and all of it has been acknowledged.
Transition on_local_close(KcpConnectionFSM fsm);

}  // namespace korvil
