#include "common/server_link.h"

#include <gtest/gtest.h>

#include "rendezvous/registration/loops.h"
#include "rt/job.h"
#include "support/temp_config.h"
#include "vadro_common/kx_params.h"
#include "vadro_common/net/tcp.h"
#include "vadro_common/wire.h"

namespace kelvoran {
namespace {

namespace crypto = vadro_common::crypto;
using support::must;
using vadro::KeyExchange;
using vadro::RendezvousMessage;
using vadro_common::Stream;

class ServerLink : public testing::Test {
protected:
    /// A link on which the server has said this, and stays.
    Task<Stream> link_after(std::vector<RendezvousMessage> said) {
        auto listener = must(vadro_common::new_listener(*SocketAddr::parse("127.0.0.1:0"), vadro_common::Reuse::No));
        auto link = must(co_await vadro_common::connect_direct(listener.local_addr(), std::nullopt, 30s));
        server_end = must(co_await listener.accept()).stream;
        for (const auto& message : said) must(co_await server_end->send(message));
        co_return link;
    }

    Bytes signed_params(ByteView key, std::uint32_t version) const {
        vadro::KxParams params;
        params.set_pk(Bytes(key));
        params.set_version(version);
        return sign(Bytes(vadro_common::KX_PARAMS_LABEL) + vadro_common::write_to_bytes(params));
    }

    Bytes sign(ByteView message) const { return crypto::sign(message, signer.secret_key); }

    RendezvousMessage offer() const {
        RendezvousMessage message;
        message.mutable_key_exchange()->add_keys(sign(one_time_key));
        message.mutable_key_exchange()->set_version(1);
        message.mutable_key_exchange()->set_signed_params(signed_params(one_time_key, 1));
        return message;
    }

    /// The key of a server that promises to sign its parameters.
    Bytes marked_key() const { return one_time_key.substr(0, 31) + static_cast<char>(one_time_key[31] | 0x80); }

    support::TempConfig config;
    const crypto::SignKeyPair signer = crypto::SignKeyPair::generate();
    const std::string key = crypto::base64_encode(crypto::view(signer.public_key));
    const Bytes one_time_key = crypto::to_bytes(crypto::BoxKeyPair::generate().public_key);
    std::optional<Stream> server_end;
};

TEST_F(ServerLink, IsSealedOnlyByAnOfferThatNobodyHasAltered) {
    constexpr char ALTERED[] = "Key exchange version or public key does not match its signature";
    constexpr char UNSIGNED[] = "Missing or invalid signed key exchange parameters";
    const std::pair<std::function<void(KeyExchange&)>, std::string> cases[] = {
        {[](auto&) {}, "(success)"},
        {[](auto& offer) { offer.clear_signed_params(); }, "(success)"},
        {[](auto& offer) { offer.add_keys("second"); }, "Handshake failed: invalid key exchange message"},
        {[](auto& offer) { offer.mutable_keys(0)->back() ^= 1; }, "Signature mismatch in key exchange"},
        {[&](auto& offer) { offer.set_keys(0, sign("short")); }, "Wrong their public length in key exchange"},
        {[](auto& offer) { offer.set_version(0); }, ALTERED},
        {[&](auto& offer) { offer.set_keys(0, sign(marked_key())); }, ALTERED},
        {[&](auto& offer) { offer.set_signed_params(sign("something else")); }, UNSIGNED},
        {[&](auto& offer) {
             offer.set_keys(0, sign(marked_key()));
             offer.clear_signed_params();
         },
         UNSIGNED},
    };
    for (const auto& [alter, outcome] : cases) {
        auto message = offer();
        alter(*message.mutable_key_exchange());
        auto link = rt::block_on(link_after({message}));
        EXPECT_EQ(support::error_of(rt::block_on(secure_tcp(link, key, Secrecy::Preferred))), outcome);
        EXPECT_EQ(link.is_secured(), outcome == "(success)");
    }
}

TEST_F(ServerLink, StaysPlainWithoutAnOfferOnlyWhereThatIsAllowed) {
    RendezvousMessage other;
    other.mutable_test_nat_response();
    auto link = rt::block_on(link_after({other, other}));
    EXPECT_TRUE(rt::block_on(secure_tcp(link, key, Secrecy::Preferred)));
    EXPECT_FALSE(rt::block_on(secure_tcp(link, key, Secrecy::Required)));
    EXPECT_FALSE(link.is_secured());
}

TEST_F(ServerLink, PassesOverOneOfferButNotTwo) {
    RendezvousMessage answer;
    answer.mutable_test_nat_response()->set_port(7);
    auto link = rt::block_on(link_after({offer(), answer, offer(), offer(), answer}));
    EXPECT_EQ(rt::block_on(get_next_nonkeyexchange_msg(link)).value().test_nat_response().port(), 7);
    EXPECT_FALSE(rt::block_on(get_next_nonkeyexchange_msg(link)));
}

TEST_F(ServerLink, IsCutOffAtTheHeaderOfAFrameLongerThanAnyServerSends) {
    using namespace vadro_common::config;
    Config::set_option(keys::KEY, key);
    auto listener = must(vadro_common::new_listener(*SocketAddr::parse("127.0.0.1:0"), vadro_common::Reuse::No));
    const auto registered = rt::block_on([&]() -> Task<Result<>> {
        rt::Job<Result<>> registering(rendezvous::start_tcp({.host = listener.local_addr().to_string()}),
                                      co_await rt::this_strand);
        Stream server = must(co_await listener.accept()).stream;
        server.set_raw();
        // The header of a frame of 512 MiB, whose body never comes.
        must(co_await server.send_bytes(Bytes("\x03\x00\x00\x80", 4)));
        co_return co_await rt::timeout(5s, rt::next(registering));
    });
    ASSERT_FALSE(registered);
    EXPECT_FALSE(registered.error().is_elapsed()) << "still waiting for the body";
}

}  // namespace
}  // namespace kelvoran
