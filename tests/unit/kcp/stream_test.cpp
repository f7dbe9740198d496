#include <gmock/gmock.h>

#include "rt/job.h"
#include "support/support.h"
#include "support/temp_config.h"
#include "transport/kcp/kcp_stream.h"
#include "transport/kcp/udp_punch.h"

namespace kelvoran::kcp {
namespace {

using support::error_of;
using support::must;
using vadro_common::FramedSocket;

constexpr auto PATIENCE = 60s;

SharedSocket bind(const SocketAddr& local = {asio::ip::address_v4::loopback(), 0}) {
    return std::make_shared<FramedSocket>(must(FramedSocket::bind(local)));
}

Task<Bytes> receive(SharedSocket socket) {
    co_return must(co_await rt::timeout(PATIENCE, socket->next())).bytes;
}

class PunchedUdp : public testing::Test {
protected:
    PunchedUdp() {
        must(near->connect(must(far->local_addr())));
        must(far->connect(must(near->local_addr())));
    }

    Task<Result<KcpStream>> punch_and_accept() {
        auto first = CO_TRY(co_await punch_udp(far, PunchUntil::PeerData));
        co_return co_await KcpStream::accept(far, PATIENCE, std::move(first));
    }

    support::TempConfig config;
    SharedSocket near = bind();
    SharedSocket far = bind();
};

TEST_F(PunchedUdp, CarriesPacketsAndDeliversTheLastOnesAfterTheStreamIsDropped) {
    rt::block_on([&]() -> Task<> {
        rt::Job accepting(punch_and_accept());
        must(co_await punch_udp(near, PunchUntil::Acknowledged));
        auto controller = must(co_await KcpStream::connect(near, PATIENCE));
        auto host = must(co_await rt::next(accepting));

        must(co_await controller.stream.send_raw("key"));
        EXPECT_EQ(must(co_await host.stream.next()), "key");

        // More than all the windows hold, so the writer has to wait for the reader.
        Bytes frame(8 << 20, '\0');
        std::ranges::generate(frame, [n = 0]() mutable { return static_cast<char>(n++ % 251); });
        rt::spawn([frame, stream = std::move(host.stream)]() mutable -> Task<> {
            must(co_await stream.send_raw(frame));
            must(co_await stream.send_raw("bye"));
        });
        EXPECT_TRUE(must(co_await controller.stream.next()) == frame);
        EXPECT_EQ(must(co_await controller.stream.next()), "bye");
        EXPECT_EQ(error_of(co_await rt::timeout(PATIENCE, controller.stream.next())), "stream closed");
    });
    const std::weak_ptr<FramedSocket> sockets[] = {std::exchange(near, nullptr), std::exchange(far, nullptr)};
    EXPECT_TRUE(support::eventually([&] { return sockets[0].expired() && sockets[1].expired(); }));
}

TEST_F(PunchedUdp, TheHostsPunchAnswersProbesAndEndsOnlyWithData) {
    rt::block_on([&]() -> Task<> {
        send_datagram(near, "stale");
        rt::Job punching(punch_udp(far, PunchUntil::PeerData));
        const auto probe = co_await receive(near);
        EXPECT_THAT(probe, testing::AllOf(testing::StartsWith("VKQ?"), testing::SizeIs(12)));

        for (const Bytes& datagram : {"VKQ!" + probe.substr(4), Bytes(), Bytes("VKQ?12345678")}) {
            send_datagram(near, datagram);
        }
        while (co_await receive(near) != "VKQ!12345678") continue;
        send_datagram(near, "VKQ.12345678");
        EXPECT_EQ(must(co_await rt::next(punching)), "VKQ.12345678");
    });
}

TEST_F(PunchedUdp, AForeignAcknowledgementProvesNothing) {
    rt::block_on([&]() -> Task<> {
        rt::Job punching(punch_udp(near, PunchUntil::Acknowledged));
        co_await receive(far);
        send_datagram(far, "VKQ!12345678");
        EXPECT_THAT(error_of(co_await rt::next(punching)),
                    testing::MatchesRegex("UDP punch is timed out, .* 0 probes received, acked: false, 0 recv.*"));
    });
}

TEST_F(PunchedUdp, AClosedPortIsLossButAResetIsARefusal) {
    rt::block_on([&]() -> Task<> {
        rt::Job connecting(KcpStream::connect(near, PATIENCE));
        auto reset = co_await receive(far);
        reset[12] = 0x10;
        send_datagram(far, reset);
        EXPECT_EQ(error_of(co_await rt::next(connecting)), "connect failed");

        const auto socket = bind();
        must(socket->connect(must(std::exchange(far, nullptr)->local_addr())));
        EXPECT_EQ(error_of(co_await KcpStream::connect(socket, 400ms)), "Connect timeout");
    });
}

}  // namespace
}  // namespace kelvoran::kcp
