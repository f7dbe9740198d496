// How much of the cipher's speed survives the stream: sealed 128 KiB packets over loopback TCP, against sealing the
// same packets and doing nothing else. Fails if less than half does.
#include <algorithm>

#include "rt/job.h"
#include "vadro_common/net/tcp.h"

namespace {

using namespace vadro_common;

constexpr std::size_t PACKET_SIZE = 128 << 10;
constexpr int PACKETS = 1000;
constexpr int ROUNDS = 5;
constexpr int ROUND_TRIPS = 2000;
constexpr double REQUIRED_SHARE = 0.5;

double megabytes_per_second_since(Instant start) {
    return static_cast<double>(PACKETS * PACKET_SIZE) / static_cast<double>(rt::to_micros(Clock::now() - start));
}

double cipher_speed(ByteView packet, const crypto::Key& key) {
    Bytes sealed(packet.size() + crypto::MAC_SIZE, '\0');
    const auto start = Clock::now();
    for (int i = 0; i < PACKETS; ++i) crypto::secretbox_seal_into(sealed.data(), packet, {}, key);
    return megabytes_per_second_since(start);
}

Task<> send_all(Stream& stream, ByteView packet) {
    for (int i = 0; i < PACKETS; ++i) (co_await stream.send_raw(packet)).value();
}

Task<double> stream_speed(Stream& sender, Stream& receiver, ByteView packet) {
    const auto start = Clock::now();
    rt::Job<> sending(send_all(sender, packet));
    for (int i = 0; i < PACKETS; ++i) (co_await receiver.next()).value().value();
    (co_await rt::next(sending)).value();
    co_return megabytes_per_second_since(start);
}

Task<> echo(Stream& stream) {
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        const auto packet = (co_await stream.next()).value().value();
        (co_await stream.send_raw(packet)).value();
    }
}

Task<Duration> median_round_trip(Stream& near, Stream& far) {
    rt::Job<> echoing(echo(far));
    std::vector<Duration> times;
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        const auto start = Clock::now();
        (co_await near.send_raw("a mouse movement")).value();
        (co_await near.next()).value().value();
        times.push_back(Clock::now() - start);
    }
    (co_await rt::next(echoing)).value();
    std::ranges::sort(times);
    co_return times[times.size() / 2];
}

}  // namespace

int main() {
    auto listener = new_listener(*SocketAddr::parse("127.0.0.1:0"), Reuse::No).value();
    auto near = rt::block_on(connect_direct(listener.local_addr(), std::nullopt, 10s)).value();
    auto far = rt::block_on(listener.accept()).value().stream;
    const auto key = crypto::random<crypto::Key>();
    near.set_negotiated_key(key, Role::Initiator, {}).value();
    far.set_negotiated_key(key, Role::Responder, {}).value();

    // The best of several alternating rounds, since other work on the machine only ever slows one down.
    const auto packet = crypto::random_bytes(PACKET_SIZE);
    double cipher = 0;
    double stream = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        cipher = std::max(cipher, cipher_speed(packet, key));
        stream = std::max(stream, rt::block_on(stream_speed(near, far, packet)));
    }
    fmt::print("secretbox alone  {:6.0f} MB/s\n", cipher);
    fmt::print("sealed stream    {:6.0f} MB/s ({:.0f}%)\n", stream, 100 * stream / cipher);
    fmt::print("round trip       {:6} µs\n", rt::to_micros(rt::block_on(median_round_trip(near, far))));
    return stream >= REQUIRED_SHARE * cipher ? 0 : 1;
}
