#include "korvil/state.h"

namespace korvil {
namespace {

using enum KcpConnectionFSM;
using namespace flag;

constexpr KcpPacketHeaderFlags HANDSHAKE_BITS = SYN | ACK | FIN | DATA | RST;
constexpr KcpPacketHeaderFlags OPEN_REQUEST = SYN;
constexpr KcpPacketHeaderFlags OPEN_ACCEPTED = SYN | ACK;
constexpr KcpPacketHeaderFlags OPEN_CONFIRMED = ACK | DATA;

Transition on_fin(KcpConnectionFSM fsm) {
    if (fsm == Established || fsm == PeerClosed) return {PeerClosed};
    if (fsm == LocalClosed) return {Closed};
    return {Closed, RST};
}

}  // namespace

Transition on_first_packet(KcpPacketHeaderFlags received) {
    if (received & RST) return {Closed};
    if ((received & HANDSHAKE_BITS) == OPEN_REQUEST) return {SynReceived, OPEN_ACCEPTED};
    return {Closed, RST};
}

Transition on_peer_packet(KcpConnectionFSM fsm, KcpPacketHeaderFlags received) {
    if (received & RST) return {Closed};
    if (received & FIN) return on_fin(fsm);

    const auto kind = received & HANDSHAKE_BITS;
    if (fsm == SynReceived && kind == OPEN_REQUEST) return {SynReceived, OPEN_ACCEPTED};
    if (fsm == SynReceived && kind == OPEN_CONFIRMED) return {Established};
    if ((fsm == SynSent || fsm == Established) && kind == OPEN_ACCEPTED) return {Established, OPEN_CONFIRMED};
    return {fsm};
}

Transition on_local_close(KcpConnectionFSM fsm) {
    return {fsm == Established ? LocalClosed : Closed, FIN};
}

}  // namespace korvil
