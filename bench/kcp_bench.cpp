// A KCP stream over loopback: the round trip of a keystroke, bulk throughput, and the cost of an idle connection.
#include <ctime>

#include "rt/job.h"
#include "transport/kcp/kcp_stream.h"

namespace {

using namespace kelvoran::kcp;
using vadro_common::FramedSocket;
using vadro_common::Stream;

constexpr std::size_t KEYSTROKES = 2000;
constexpr std::size_t FRAMES = 1000;
constexpr std::size_t FRAME_SIZE = 128 << 10;
constexpr auto IDLE_TIME = 10s;

SharedSocket bind_loopback() {
    return std::make_shared<FramedSocket>(FramedSocket::bind({asio::ip::address_v4::loopback(), 0}).value());
}

/// Swallows frames and echoes all else.
Task<> echo(SharedSocket socket) {
    auto accepted = (co_await KcpStream::accept(socket, 10s)).value();
    while (const auto packet = (co_await accepted.stream.next()).value_or(std::nullopt)) {
        if (packet->size() < FRAME_SIZE) LOG_IF_FAILED(co_await accepted.stream.send_raw(*packet));
    }
}

Task<Duration> round_trip(Stream& stream) {
    const auto start = Clock::now();
    (co_await stream.send_raw("key")).value();
    (co_await stream.next()).value();
    co_return Clock::now() - start;
}

Task<> measure() {
    const auto near = bind_loopback();
    const auto far = bind_loopback();
    near->connect(far->local_addr().value()).value();
    far->connect(near->local_addr().value()).value();
    const rt::Job<> peer(echo(far));
    auto stream = (co_await KcpStream::connect(near, 10s)).value().stream;

    std::vector<Duration> trips;
    while (trips.size() < KEYSTROKES) trips.push_back(co_await round_trip(stream));
    std::ranges::sort(trips);
    fmt::print("round trip: median {} us, 99th percentile {} us\n", rt::to_micros(trips[KEYSTROKES / 2]),
               rt::to_micros(trips[KEYSTROKES * 99 / 100]));

    const Bytes frame(FRAME_SIZE, 'x');
    const auto start = Clock::now();
    for (std::size_t count = 0; count < FRAMES; ++count) (co_await stream.send_raw(frame)).value();
    co_await round_trip(stream);
    fmt::print("throughput: {} MB/s\n", FRAMES * FRAME_SIZE / rt::to_micros(Clock::now() - start));

    const auto cpu_before = std::clock();
    co_await rt::sleep(IDLE_TIME);
    fmt::print("idle: {} us of CPU in {} s, both ends together\n",
               (std::clock() - cpu_before) * 1'000'000 / CLOCKS_PER_SEC, IDLE_TIME.count());
}

}  // namespace

int main() {
    rt::block_on(measure());
}
