// The device's public IPv6 address. Two devices that have one meet without any NAT between them.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rt/guarded.h"
#include "rt/log.h"
#include "vadro_common/net/udp.h"

namespace kelvoran::rendezvous {

struct Ipv6Socket {
    std::shared_ptr<vadro_common::FramedSocket> socket;
    /// The socket's own address, as rendezvous messages carry it.
    Bytes socket_addr;
};

/// Any thread may use it. It must outlive its tests.
class PublicIpv6 {
public:
    struct Sources {
        /// A global address: the route towards it tells the local one.
        std::string route_probe;
        /// "host:port" each.
        std::vector<std::string> stun_servers;
    };

    explicit PublicIpv6(Sources sources) : sources_(std::move(sources)) {}

    /// Consults the routing table at once, and the STUN servers in the background; their word is the last. Gives that
    /// background task, or nothing when a test has started within the last minute.
    std::optional<rt::TaskHandle> test_ipv6(Instant now = Clock::now());

    /// The address last found. A failed test leaves it as it was.
    std::optional<IpAddr> address() const { return address_.copy(); }

    /// A new socket on that address, if there is one and it can still be bound.
    std::optional<Ipv6Socket> get_ipv6_socket() const;

private:
    /// A machine without IPv6 is common, and no fault as the host is reached by IPv4: that is told once a process.
    class Absence {
    public:
        /// The level of the next such line. Ask once for each, as `LOG_AT` reads its level twice.
        rt::log::Level level() { return said_.test_and_set() ? rt::log::Level::Debug : rt::log::Level::Info; }

    private:
        std::atomic_flag said_;
    };

    bool claim_test(Instant now);
    void ask_routing_table();
    Task<> ask_stun_servers();

    const Sources sources_;
    rt::Guarded<std::optional<IpAddr>> address_;
    rt::Guarded<std::optional<Instant>> last_test_at_;
    Absence no_route_;
    Absence no_stun_answer_;
};

/// With the built-in sources.
PublicIpv6& public_ipv6();

}  // namespace kelvoran::rendezvous
