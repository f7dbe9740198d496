#include "client/connect/handshake.h"
#include "client/connect/nat_probe.h"
#include "client/connect/race.h"
#include "client/connect/rendezvous_choice.h"
#include "scripted_host.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::client {
namespace {

namespace crypto = vadro_common::crypto;
using namespace vadro_common::config;
using support::must;

/// Ends after `turns` turns of the strand, so that legs finish in a fixed order whatever the machine's load.
RaceLeg<std::string> leg(std::string name, int turns) {
    for (int turn = 0; turn < turns * 10; ++turn) co_await rt::yield();
    if (name == "hanging") co_await rt::sleep(1h);
    if (name.starts_with("broken")) co_return fail(name);
    co_return name;
}

/// The first leg named is the preferred one, and the legs end from last to first.
std::string race(std::vector<std::string> names, Duration hold = 1h) {
    std::vector<RaceLeg<std::string>> others;
    const int count = static_cast<int>(names.size());
    for (int index = 1; index < count; ++index) others.push_back(leg(names[index], count - index));
    const auto is_direct = [](const std::string& name) { return name == "direct"; };
    const auto won = rt::block_on(
        race_transports_prefer_webrtc<std::string>(leg(names[0], count), std::move(others), hold, is_direct));
    return won ? *won : "error " + won.error().message();
}

TEST(Race, ARelayWinsOnlyWhenNothingDirectCanStillCome) {
    EXPECT_EQ(race({"hanging", "direct", "relay"}), "direct");
    EXPECT_EQ(race({"direct", "broken", "relay"}), "direct");
    EXPECT_EQ(race({"broken", "second relay", "relay"}), "relay");
    EXPECT_EQ(race({"relay", "broken"}), "relay");
    EXPECT_EQ(race({"hanging", "relay"}, 20ms), "relay");
    EXPECT_EQ(race({"broken last", "broken first"}), "error broken last");
}

TEST(RendezvousChoice, AForeignServerNeverGetsOurToken) {
    const support::TempConfig config;
    const ConnectRequest request{.peer = "123@srv", .key = "ours", .token = "secret"};
    const auto foreign = rt::block_on(choose_rendezvous(request, AltServer{"123", "srv", "theirs"}));
    EXPECT_EQ(std::tie(foreign.request.peer, foreign.request.key, foreign.request.token, foreign.server),
              std::tuple("123", "theirs", "", "srv:21116"));

    Config::set_option(keys::CUSTOM_RENDEZVOUS_SERVER, "home");
    const auto own = rt::block_on(choose_rendezvous(request, std::nullopt));
    EXPECT_EQ(std::tie(own.request.token, own.server, own.contained), std::tuple("secret", "home:21116", true));
    EXPECT_TRUE(own.other_servers.empty());
}

TEST(RendezvousChoice, OptionsAreReadLeniently) {
    const support::TempConfig config;
    const std::pair<const char*, int> delays[] = {{"", 2500},    {"abc", 2500},   {"-1", 2500},  {"inf", 2500},
                                                  {"NaN", 2500}, {" 1.5 ", 1500}, {"0.0015", 2}, {"0.0004", 0}};
    for (const auto& [text, ms] : delays) {
        LocalConfig::set_option(keys::RELAY_FALLBACK_DELAY, text);
        EXPECT_EQ(relay_fallback_delay().count(), ms) << text;
    }

    LocalConfig::set_option(keys::ENABLE_TCP_PUNCH, "N");
    LocalConfig::set_option(keys::ENABLE_WEBRTC, "Y");
    EXPECT_FALSE(tcp_punch_allowed());
    for (const char* key : {keys::ENABLE_UDP_PUNCH, keys::ENABLE_IPV6_PUNCH, keys::ENABLE_WEBRTC}) {
        LocalConfig::set_option(key, "N");
    }
    EXPECT_TRUE(tcp_punch_allowed());
}

TEST(NatProbe, AsksUntilTheServerAnswers) {
    using vadro_common::FramedSocket;
    const SocketAddr any_port = *SocketAddr::parse("127.0.0.1:0");
    const auto server = must(FramedSocket::bind(any_port));
    const auto socket = std::make_shared<FramedSocket>(must(FramedSocket::bind(any_port)));
    rt::Job<uint16_t> probe(test_udp_uat(socket, must(server.local_addr())));

    for (int lost = 0; lost < 3; ++lost) must(rt::block_on(server.next()));
    const auto from = must(rt::block_on(server.next())).from;
    must(rt::block_on(server.send_raw("\xff", from)));
    must(rt::block_on(server.send(proto<vadro::RendezvousMessage>("test_nat_response { port: 4464 }"), from)));
    EXPECT_EQ(must(rt::block_on(rt::next(probe))), 4464);
}

class Handshake : public ScriptedHost {
protected:
    static Bytes signed_id(const std::string& id, const crypto::PublicKey& key, const crypto::SignKeyPair& signer) {
        auto id_pk = proto<vadro::IdPk>("kx_version: 3 id: '" + id + "'");
        id_pk.set_pk(crypto::to_bytes(key));
        return crypto::sign(vadro_common::write_to_bytes(id_pk), signer.secret_key);
    }

    /// The host greets with `greeting`; gives what the controller made of it.
    std::optional<Bytes> shake_hands(const Bytes& voucher, const Bytes& greeting) {
        controller = must(rt::block_on(vadro_common::connect_tcp_local(address, std::nullopt, PATIENCE)));
        accept();
        vadro::Message message;
        message.mutable_signed_id()->set_id(greeting);
        send(message);
        const auto server_key = crypto::base64_encode(crypto::view(server.public_key));
        return must(rt::block_on(Client::secure_connection("123", voucher, server_key, *controller)));
    }

    const crypto::SignKeyPair server = crypto::SignKeyPair::generate();
    const crypto::SignKeyPair host = crypto::SignKeyPair::generate();
    const crypto::BoxKeyPair box = crypto::BoxKeyPair::generate();
    const Bytes voucher = signed_id("123", host.public_key, server);
    const Bytes greeting = signed_id("123", box.public_key, host);
    std::optional<vadro_common::Stream> controller;
};

TEST_F(Handshake, AVouchedHostGetsAKeyThatOnlyItCanOpen) {
    EXPECT_EQ(shake_hands(voucher, greeting), crypto::to_bytes(host.public_key));
    const auto answer = receive().public_key();
    ASSERT_EQ(answer.kx_version(), 1);
    const auto theirs = *crypto::from_bytes<crypto::PublicKey>(answer.asymmetric_value());
    const auto key = crypto::box_open(answer.symmetric_value(), {}, theirs, box.secret_key).value();
    must(stream->set_negotiated_key(*crypto::from_bytes<crypto::Key>(key), vadro_common::Role::Responder,
                                    {answer.asymmetric_value(), crypto::view(box.public_key), 3, 1}));

    must(rt::block_on(controller->send(proto("cursor_id: 5"))));
    EXPECT_EQ(receive().cursor_id(), 5);
}

TEST_F(Handshake, AnyDoubtAboutTheHostLeavesTheLinkPlain) {
    const auto stranger = crypto::SignKeyPair::generate();
    const struct {
        Bytes voucher;
        Bytes greeting;
        const char* answer;
    } cases[] = {
        {"", greeting, ""},
        {signed_id("456", host.public_key, server), greeting, ""},
        {signed_id("123", host.public_key, stranger), greeting, ""},
        {voucher, signed_id("456", box.public_key, host), ""},
        {voucher, signed_id("123", box.public_key, stranger), "public_key { }"},
    };
    for (const auto& doubtful : cases) {
        shake_hands(doubtful.voucher, doubtful.greeting);
        EXPECT_FALSE(controller->is_secured());
        EXPECT_EQ(text_of(receive()), doubtful.answer);
    }
}

TEST_F(Handshake, AGreetingCannotClaimHalfAGigabyte) {
    controller = must(rt::block_on(vadro_common::connect_tcp_local(address, std::nullopt, PATIENCE)));
    accept();
    stream->set_raw();
    must(rt::block_on(stream->send_bytes(Bytes("\x03\x00\x00\x80", 4))));
    const auto server_key = crypto::base64_encode(crypto::view(server.public_key));
    const auto outcome =
        rt::block_on(rt::timeout(5s, Client::secure_connection("123", voucher, server_key, *controller)));
    EXPECT_EQ(support::error_of(outcome), "Too big packet");
}

TEST_F(Handshake, APlainLinkNeedsAnExplicitYes) {
    ui = std::make_shared<RecordingUi>();
    Session idle(LoginConfigHandler::for_peer("123"), "", ui);
    const auto answer = [&](std::vector<Data> commands) {
        auto [sender, receiver] = rt::unbounded_channel<Data>();
        for (const Data& command : commands) sender.send(command);
        sender = {};
        return rt::block_on(confirm_insecure_connection(idle, receiver));
    };
    EXPECT_TRUE(answer({data::Login{}, data::SendMessage{}, data::InsecureAccepted{}}));
    EXPECT_FALSE(answer({data::InsecureDeclined{}, data::InsecureAccepted{}}));
    EXPECT_FALSE(answer({data::Close{}, data::InsecureAccepted{}}));
    EXPECT_FALSE(answer({data::Login{}}));
}

}  // namespace
}  // namespace kelvoran::client
