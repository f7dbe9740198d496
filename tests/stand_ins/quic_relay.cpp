// A relay server over QUIC: it joins the two connections that name the same uuid, their streams and their datagrams.
//
//     quic_relay ADDRESS:PORT CERTIFICATE PRIVATE_KEY KEY
//
// KEY is the rendezvous server's public key, which peers must name. SIGUSR1 makes it lose most datagrams, as a relay
// under strain would, and SIGUSR2 ends that. As a hostile relay would, with the next video datagram that it forwards
// SIGRTMIN makes it add one shard of its own, of a frame as far ahead of that datagram's as frame numbers reach, and
// SIGRTMIN+1 a flood of shards for eight frames far ahead that never complete.

#include <csignal>
#include <map>
#include <set>

#include "pavrinel-fec/shard.h"
#include "pavrinel-quic/client.h"
#include "pavrinel-quic/datagrams.h"
#include "pavrinel-quic/engine.h"
#include "vadro_common/crypto.h"
#include "vadro_common/net/socket.h"

namespace {

using namespace vadro_common;

constexpr std::uint32_t HEAVY_LOSS_PERCENT = 70;
std::atomic<std::uint32_t> loss_percent = 0;

enum class Forgery : int { None, Lone, Flood };
std::atomic<Forgery> forgery = Forgery::None;

/// Eight frames of 255 groups, each group missing all but this many of its 255 shards.
constexpr std::uint8_t FLOOD_SHARDS_PER_GROUP = 100;
constexpr std::uint16_t FLOOD_SHARD_SIZE = 1080;
/// Few enough for the send queue to keep them all.
constexpr int FLOOD_BURST = 64;

void say(std::string_view line) {
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

struct Leg {
    quic::Connection connection;
    std::unique_ptr<BytePipe> stream;
};

Task<Result<Bytes>> read_field(BytePipe& stream) {
    const Bytes length = CO_TRY(co_await read_up_to(stream, 1));
    if (length.empty()) co_return fail("no relay header");
    co_return co_await read_up_to(stream, static_cast<std::uint8_t>(length[0]));
}

Task<> forward_stream(BytePipe& from, BytePipe& to) {
    std::vector<char> buffer(64 * 1024);
    while (true) {
        const auto count = co_await keep_trying([&] { return from.read(buffer); },
                                                [&](const rt::Waker& waker) { from.watch_readable(waker); });
        if (count.value_or(0) == 0 || !co_await write_all(to, {buffer.data(), *count})) co_return;
    }
}

Bytes with_flow_id(std::uint64_t flow_id, const fec::ShardHeader& header, std::uint16_t size) {
    Bytes datagram;
    rt::append_be(datagram, flow_id);
    return datagram + fec::write_shard(header, "x", size);
}

/// A frame of one byte, which completes at once, numbered so that every real one would seem late beside it.
void forge_lone(const quic::Connection& to, std::uint64_t flow_id, fec::FrameNumber seen) {
    const fec::ShardHeader header{.frame = seen + 0x7FFF'FFFF, .frame_length = 1, .group_count = 1, .data_count = 1};
    to.send_datagram(with_flow_id(flow_id, header, 1));
    say(fmt::format("forged frame {}", header.frame));
}

Task<> forge_flood(quic::Connection to, std::uint64_t flow_id, fec::FrameNumber seen) {
    std::size_t sent = 0;
    for (std::uint32_t frame = 0; frame < 8; ++frame) {
        for (unsigned group = 0; group < 255; ++group) {
            for (std::uint8_t index = 0; index < FLOOD_SHARDS_PER_GROUP; ++index) {
                const fec::ShardHeader header{.frame = seen + (1 << 20) + frame,
                                              .frame_length = 16 << 20,
                                              .group = static_cast<std::uint8_t>(group),
                                              .group_count = 255,
                                              .index = index,
                                              .data_count = 254,
                                              .parity_count = 1};
                to.send_datagram(with_flow_id(flow_id, header, FLOOD_SHARD_SIZE));
                if (++sent % FLOOD_BURST == 0) co_await rt::sleep(1ms);
            }
        }
    }
    say(fmt::format("forged {} shards", sent));
}

Task<> forward_datagrams(const quic::Connection& from, const quic::Connection& to, std::uint64_t flow_id) {
    while (true) {
        Bytes datagram = co_await rt::next(from);
        const bool ours = datagram.size() >= sizeof flow_id && rt::load_be<std::uint64_t>(datagram.data()) == flow_id;
        const auto shard = ours ? fec::parse_shard(ByteView(datagram).substr(sizeof flow_id)) : std::nullopt;
        if (shard) {
            switch (forgery.exchange(Forgery::None)) {
                case Forgery::None: break;
                case Forgery::Lone: forge_lone(to, flow_id, shard->header.frame); break;
                case Forgery::Flood:
                    rt::spawn(co_await rt::this_strand, forge_flood(to, flow_id, shard->header.frame));
                    break;
            }
        }
        if (ours && crypto::random_below(100) >= loss_percent) to.send_datagram(std::move(datagram));
    }
}

Task<> forward(Leg& from, Leg& to, std::uint64_t flow_id) {
    co_await rt::first_of(forward_stream(*from.stream, *to.stream),
                          forward_datagrams(from.connection, to.connection, flow_id));
}

/// All its tasks share one strand.
class Relay {
public:
    Relay(std::shared_ptr<quic::Credentials> credentials, std::string key)
        : credentials_(std::move(credentials)), key_(std::move(key)) {}

    Task<Result<>> listen(SocketAddr address) {
        const PolledFd listener(CO_TRY(bound_socket(SOCK_DGRAM, address, Reuse::Yes)));
        address_ = CO_TRY(local_addr_of(listener.get()));
        say(fmt::format("ready at {}", address_));

        std::array<char, 2048> packet;
        while (true) {
            NativeAddr peer;
            const auto receive = [&] {
                return attempted(
                    ::recvfrom(listener.get(), packet.data(), packet.size(), 0, peer.data(), &peer.length));
            };
            const auto size =
                CO_TRY(co_await keep_trying(receive, [&](const rt::Waker& waker) { listener.watch_readable(waker); }));
            if (auto connection = accept(peer.get(), {packet.data(), size})) {
                rt::spawn(co_await rt::this_strand, serve(std::move(*connection)));
            }
        }
    }

private:
    /// Each client gets a connected socket on the relay's port, so the system sorts their packets.
    Result<quic::Connection> accept(const SocketAddr& peer, ByteView packet) {
        ngtcp2_pkt_hd header;
        if (ngtcp2_accept(&header, rt::u8(packet.data()), packet.size()) != 0) return fail("not a first packet");
        if (!seen_.emplace(rt::byte_view(header.scid.data, header.scid.datalen)).second) return fail("a repetition");

        auto socket = TRY(bound_socket(SOCK_DGRAM, address_, Reuse::Yes));
        TRY(quic::connect_udp(socket.get(), peer));
        const auto make_server = [&](ngtcp2_conn** connection, quic::Engine::Setup& setup) {
            setup.callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
            setup.params.original_dcid = header.dcid;
            return ngtcp2_conn_server_new(connection, &header.scid, &setup.own_id, &setup.path.path, header.version,
                                          &setup.callbacks, &setup.settings, &setup.params, nullptr, setup.user_data);
        };
        auto tls = TRY(quic::TlsSession::create(GNUTLS_SERVER, credentials_));
        auto engine = TRY(quic::Engine::create(std::move(tls), address_, peer, make_server, Clock::now()));
        engine->receive(packet, Clock::now());
        return quic::Connection(PolledFd(std::move(socket)), std::move(engine));
    }

    Task<> serve(quic::Connection connection) {
        Leg leg{connection, connection.stream_pipe()};
        const auto uuid = co_await read_field(*leg.stream);
        const auto key = co_await read_field(*leg.stream);
        if (!uuid || !key || *key != key_) co_return say("refused");

        auto partner = waiting_.extract(*uuid);
        if (!partner) {
            waiting_.emplace(*uuid, std::move(leg));
            co_return;
        }
        say(fmt::format("joined {}", *uuid));
        const std::uint64_t flow_id = quic::flow_id(*uuid);
        co_await rt::first_of(forward(leg, partner.mapped(), flow_id), forward(partner.mapped(), leg, flow_id));
        say(fmt::format("ended {}", *uuid));
    }

    std::shared_ptr<quic::Credentials> credentials_;
    std::string key_;
    SocketAddr address_;
    std::set<Bytes> seen_;
    std::map<std::string, Leg> waiting_;
};

Result<> run(std::span<char* const> arguments) {
    const auto address = arguments.size() == 5 ? SocketAddr::parse(arguments[1]) : std::nullopt;
    if (!address) return fail("usage: quic_relay ADDRESS:PORT CERTIFICATE PRIVATE_KEY KEY");
    const auto credentials = TRY(quic::Credentials::create());
    TRY(quic::checked(gnutls_certificate_set_x509_key_file(credentials->handle.get(), arguments[2], arguments[3],
                                                           GNUTLS_X509_FMT_PEM)));
    std::signal(SIGUSR1, [](int) { loss_percent = HEAVY_LOSS_PERCENT; });
    std::signal(SIGUSR2, [](int) { loss_percent = 0; });
    std::signal(SIGRTMIN, [](int) { forgery = Forgery::Lone; });
    std::signal(SIGRTMIN + 1, [](int) { forgery = Forgery::Flood; });

    Relay relay(credentials, arguments[4]);
    return rt::block_on(relay.listen(*address));
}

}  // namespace

int main(int count, char** arguments) {
    const auto outcome = run({arguments, static_cast<std::size_t>(count)});
    if (!outcome) say(outcome.error().message());
    std::quick_exit(EXIT_FAILURE);
}
