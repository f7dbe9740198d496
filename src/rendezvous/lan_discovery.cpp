#include "rendezvous/lan_discovery.h"

#include <algorithm>

#include "platform/login_session.h"
#include "platform/machine.h"
#include "rendezvous/probes/route.h"
#include "rt/blocking.h"
#include "vadro_common/config/config.h"
#include "vadro_common/rendezvous.h"
#include "vadro_common/version.h"
#include "vadro_common/wire.h"

namespace kelvoran::rendezvous {
namespace {

using vadro::RendezvousMessage;
using vadro_common::config::Config;

constexpr std::uint16_t DISCOVERY_PORT = 21119;

/// Empty when no interface with a hardware address holds `ip`.
std::string mac_of(const IpAddr& ip) {
    for (const auto& interface : platform::network_interfaces()) {
        if (interface.mac && std::ranges::count(interface.addresses, ip.to_string()) > 0) {
            return fmt::format("{:02x}", fmt::join(*interface.mac, ":"));
        }
    }
    return {};
}

bool wants_answer(ByteView packet) {
    const auto message = vadro_common::parse_from_bytes<RendezvousMessage>(packet);
    return message && message->peer_discovery().cmd() == "ping" &&
           Config::get_bool_option(vadro_common::config::keys::ENABLE_LAN_DISCOVERY) &&
           message->peer_discovery().id() != Config::get_id();
}

RendezvousMessage pong_from(const IpAddr& local) {
    const std::string hostname = platform::whoami_hostname();
    RendezvousMessage message;
    auto& pong = *message.mutable_peer_discovery();
    pong.set_cmd("pong");
    pong.set_mac(mac_of(local));
    pong.set_id(Config::get_id());
    pong.set_username(platform::get_active_user(platform::UserField::Name));
    pong.set_hostname(hostname == "localhost" ? "unknown" : hostname);
    pong.set_platform(vadro_common::PLATFORM);
    return message;
}

Task<Result<>> answer_next(const vadro_common::FramedSocket& socket) {
    const auto datagram = CO_TRY(co_await socket.next());
    if (!wants_answer(datagram.bytes)) co_return ok();
    const auto local = CO_TRY(local_ip_towards(std::get<SocketAddr>(datagram.from)));
    const auto pong = co_await rt::blocking([&] { return pong_from(local); });
    co_return co_await socket.send(pong, datagram.from);
}

}  // namespace

Task<> answer_lan_discovery() {
    const auto socket = vadro_common::FramedSocket::bind({.port = DISCOVERY_PORT});
    if (!socket) {
        LOG_DEBUG("No lan discovery: {}", socket.error());
        co_return;
    }
    LOG_INFO("lan discovery listener started");
    while (true) LOG_IF_FAILED(co_await answer_next(*socket));
}

}  // namespace kelvoran::rendezvous
