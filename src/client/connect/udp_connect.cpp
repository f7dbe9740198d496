#include "client/connect/udp_connect.h"

#include "transport/kcp/kcp_stream.h"
#include "transport/kcp/udp_punch.h"

namespace kelvoran::client {

Task<Result<TransportCandidate>> udp_nat_connect(kcp::SharedSocket socket, std::string label, Duration limit) {
    if (const auto punched = co_await kcp::punch_udp(socket, kcp::PunchUntil::Acknowledged); !punched) {
        LOG_DEBUG("{}", punched.error());
        co_return fail(punched.error());
    }
    auto connected = co_await kcp::KcpStream::connect(std::move(socket), limit);
    if (!connected) {
        LOG_DEBUG("Failed to connect KCP stream: {}", connected.error());
        co_return fail(connected.error());
    }
    co_return TransportCandidate{
        .stream = std::move(connected->stream),
        .direct = true,
        .transport = std::move(label),
        .liveness = [heard = connected->last_packet_at] { return Liveness{.last_kcp_packet = heard()}; },
    };
}

}  // namespace kelvoran::client
