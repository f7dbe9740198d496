#include <gtest/gtest.h>

#include "rendezvous/probes/ipv6.h"
#include "rendezvous/probes/latency.h"
#include "rendezvous/probes/stun.h"
#include "rt/job.h"
#include "rt/text.h"
#include "support/temp_config.h"
#include "vadro_common/addr_mangle.h"
#include "vadro_common/net/tcp.h"

namespace kelvoran::rendezvous {
namespace {

using support::must;
using vadro_common::FramedSocket;
using vadro_common::config::Config;

Bytes hex(std::string_view text) {
    return rt::from_hex(rt::replace_all(text, " ", "")).value();
}

TEST(Stun, ReadsTheSampleResponseOfRfc5769AndNoPartOfIt) {
    const Bytes id = hex("b7e7a701 bc34d686 fa87dfae");
    const Bytes response = hex("01010048 2112a442") + id +
                           hex("8022000b 74657374 20766563 746f7220 00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 "
                               "bed2b9d9 00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41 80280004 c8fb0b4c");
    EXPECT_EQ(read_binding_response(response, id), SocketAddr::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
    EXPECT_FALSE(read_binding_response(response, Bytes(12, 'x')));

    constexpr std::size_t HEADER_SIZE = 20, ADDRESS_END = 60;
    for (std::size_t size = HEADER_SIZE; size < ADDRESS_END; ++size) {
        Bytes cut = response.substr(0, size);
        cut[3] = static_cast<char>(size - HEADER_SIZE);
        EXPECT_FALSE(read_binding_response(cut, id)) << size;
    }
}

/// Loses the first request, and answers the second with [::1]:9.
Task<> serve_stun(FramedSocket socket) {
    must(co_await socket.next());
    const auto request = must(co_await socket.next());
    const Bytes mapped = hex("00010014 00020009 00000000 00000000 00000000 00000001");
    must(co_await socket.send_raw(hex("01010018") + request.bytes.substr(4) + mapped, request.from));
}

TEST(PublicIpv6, TakesTheFirstStunAnswerAndAsksOnceAMinute) {
    auto socket = FramedSocket::bind(*SocketAddr::parse("[::1]:0"));
    if (!socket) GTEST_SKIP() << "this machine has no IPv6";
    PublicIpv6 ipv6({.route_probe = "::1", .stun_servers = {"127.0.0.1:9", must(socket->local_addr()).to_string()}});

    const Instant start = Clock::now();
    const auto test = ipv6.test_ipv6(start).value();
    EXPECT_FALSE(ipv6.get_ipv6_socket()) << "the route's own address is not a global one";
    const rt::Job<> server(serve_stun(std::move(*socket)));
    ASSERT_TRUE(support::eventually([&] { return test.is_finished(); }));

    const auto bound = ipv6.get_ipv6_socket().value();
    EXPECT_EQ(vadro_common::AddrMangle::decode(bound.socket_addr), must(bound.socket->local_addr()));
    EXPECT_FALSE(ipv6.test_ipv6(start + 59s));

    const auto failing = ipv6.test_ipv6(start + 61s).value();
    ASSERT_TRUE(support::eventually([&] { return failing.is_finished(); }));
    EXPECT_EQ(ipv6.address(), rt::parse_ip("::1"));
}

/// The lines of `log` that hold `text`.
std::vector<std::string> lines_with(const std::string& log, std::string_view text) {
    std::vector<std::string> lines;
    for (const auto line : rt::split(log, '\n')) {
        if (line.contains(text)) lines.emplace_back(line);
    }
    return lines;
}

TEST(PublicIpv6, AMachineWithoutIpv6IsToldOnceAProcessAndAsNoFault) {
    // No link-local address can be reached without a scope, as no global one can from a machine without IPv6.
    PublicIpv6 ipv6({.route_probe = "fe80::1", .stun_servers = {"127.0.0.1:9"}});
    testing::internal::CaptureStderr();
    const Instant start = Clock::now();
    for (const Instant now : {start, start + 61s, start + 122s}) {
        const auto test = ipv6.test_ipv6(now).value();
        EXPECT_TRUE(support::eventually([&] { return test.is_finished(); }));
    }
    const std::string log = testing::internal::GetCapturedStderr();

    for (const auto* said : {"Failed to bind IPv6 socket: ", "Failed to get public IPv6 address: "}) {
        const auto lines = lines_with(log, said);
        ASSERT_EQ(lines.size(), 1u) << said << "\n" << log;
        EXPECT_TRUE(lines.front().contains("INFO")) << lines.front();
    }
    EXPECT_FALSE(ipv6.address());
}

TEST(Latency, TheServerThatAnswersIsTheOneUsedFromThenOn) {
    const support::TempConfig config;
    const auto listener = must(vadro_common::new_listener(*SocketAddr::parse("127.0.0.1:0"), vadro_common::Reuse::No));
    const std::string alive = listener.local_addr().to_string();
    auto settings = vadro_common::config::Config2::get();
    settings.serial = 1000;
    settings.options[vadro_common::config::keys::RENDEZVOUS_SERVERS] = "127.0.0.1:9," + alive;
    vadro_common::config::Config2::set(settings);
    ASSERT_EQ(Config::get_rendezvous_server(), "127.0.0.1:9");

    rt::block_on(measure_rendezvous_servers());
    EXPECT_EQ(Config::get_rendezvous_server(), alive);
    EXPECT_EQ(vadro_common::config::get_online_state(), 0);
}

}  // namespace
}  // namespace kelvoran::rendezvous
