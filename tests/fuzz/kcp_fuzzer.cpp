// The datagrams of a punched UDP path, into a bare KCP stream and into an endpoint, while both are in use.

#include <array>

#include "fuzzer.h"
#include "korvil/endpoint.h"
#include "transport/kcp/udp_punch.h"

namespace {

using fuzz::require;

/// Small, so that a few packets fill the windows, and about to wrap.
constexpr korvil::KcpConfig CONFIG{
    .mtu = 100, .snd_wnd = 8, .rcv_wnd = 8, .congestion_control = true, .first_sn = 0xFFFFFFFE};
constexpr std::uint32_t CONV = 1;
constexpr std::uint8_t WRITE = 0x01;
constexpr std::uint8_t READ = 0x02;
constexpr std::uint8_t SHUT_DOWN = 0x04;

/// The high bits of the control byte let up to a minute pass.
Duration pause_of(std::uint8_t control) {
    return 2ms * ((1 << (control >> 4)) - 1);
}

void use(auto& stream, std::uint8_t control) {
    std::array<char, 200> buffer{};
    if (control & WRITE) std::ignore = stream.write(ByteView(buffer.data(), buffer.size()));
    if (control & READ) std::ignore = stream.read(buffer);
}

/// An owner sends until there is no more, so there has to be an end.
void drain(auto& sender, Instant now) {
    Bytes datagram;
    for (int count = 0; sender.output(datagram, now); ++count) {
        require(count < 10'000 && datagram.size() <= CONFIG.mtu + korvil::KcpPacket::HEADER_SIZE + 255);
        datagram.clear();
    }
    require(sender.next_wakeup() >= now);
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Instant now = Instant{} + 1h;
    korvil::Kcp bare(CONV, CONFIG, now);
    korvil::KcpEndpoint endpoint(CONFIG, now);
    std::shared_ptr<korvil::KcpConnection> connection;

    fuzz::Script script(fuzz::view(data, size));
    while (const auto step = script.next()) {
        now += pause_of(step->control);
        std::ignore = kelvoran::kcp::parse_punch_datagram(step->packet);

        if (const auto packet = korvil::parse_packet(step->packet)) std::ignore = bare.input(packet->payload, now);
        use(bare, step->control);
        drain(bare, now);

        endpoint.input(step->packet, now);
        if (auto accepted = endpoint.accept(now)) connection = std::move(accepted);
        if (connection) use(*connection, step->control);
        if (connection && (step->control & SHUT_DOWN)) connection->shutdown();
        drain(endpoint, now);
    }
    return 0;
}
