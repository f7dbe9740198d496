#include "client/connect/nat_probe.h"

#include "vadro_common/log_throttle.h"
#include "vadro_common/rendezvous.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {
namespace {

using vadro_common::FramedSocket;

constexpr auto FIRST_RETRY = 20ms;
constexpr auto LONGEST_RETRY = 200ms;
/// An unreachable server makes every receive fail at once.
constexpr auto ERROR_PAUSE = 10ms;

Task<> send_request(const FramedSocket& socket, SocketAddr server, std::string_view kind) {
    vadro::RendezvousMessage request;
    request.mutable_test_nat_request();
    if (const auto sent = co_await socket.send(request, server); !sent) {
        LOG_THROTTLED(WARN, 60s, "Failed to send {} packet: {}", kind, sent.error());
    }
}

Task<std::uint16_t> receive_port(const FramedSocket& socket) {
    while (true) {
        const auto datagram = co_await socket.next();
        if (!datagram) {
            LOG_THROTTLED(WARN, 60s, "UDP NAT test socket error, last: {}", datagram.error());
            co_await rt::sleep(ERROR_PAUSE);
            continue;
        }
        const auto message = vadro_common::parse_from_bytes<vadro::RendezvousMessage>(datagram->bytes);
        if (!message) {
            LOG_THROTTLED(WARN, 60s, "Failed to parse UDP NAT test response: {}", message.error());
        } else if (message->has_test_nat_response()) {
            co_return static_cast<std::uint16_t>(message->test_nat_response().port());
        }
    }
}

}  // namespace

Task<std::uint16_t> test_udp_uat(std::shared_ptr<FramedSocket> socket, SocketAddr server) {
    const Instant started = Clock::now();
    // The punch request waits for this answer, so a lost first packet must not cost a retry interval.
    co_await send_request(*socket, server, "initial UDP NAT test");
    co_await send_request(*socket, server, "initial UDP NAT test");

    for (auto interval = FIRST_RETRY;; interval = std::min(interval * 3 / 2, LONGEST_RETRY)) {
        if (const auto port = co_await rt::timeout(interval, receive_port(*socket))) {
            LOG_DEBUG("UDP NAT test to {} finished: time={}ms, port={}", server, rt::to_millis(Clock::now() - started),
                      *port);
            co_return *port;
        }
        co_await send_request(*socket, server, "UDP NAT test retry");
    }
}

}  // namespace kelvoran::client
