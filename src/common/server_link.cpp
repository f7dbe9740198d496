#include "common/server_link.h"

#include "common/key_agreement.h"
#include "vadro_common/built_in.h"
#include "vadro_common/config/config.h"
#include "vadro_common/kx_params.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/wire.h"

namespace kelvoran {
namespace {

namespace config = vadro_common::config;
namespace crypto = vadro_common::crypto;
using vadro::RendezvousMessage;
using vadro_common::Stream;

/// Curve25519 ignores the top bit of a key. A server sets it, under its signature, to say that it also signs its
/// parameters, so that nobody on the way can strip them to force the older version.
constexpr std::uint8_t SIGNS_PARAMS = 0x80;

std::optional<RendezvousMessage> message_in(const vadro_common::Received& received) {
    if (!received || !*received) return std::nullopt;
    auto message = vadro_common::parse_from_bytes<RendezvousMessage>(**received);
    if (!message) return std::nullopt;
    return std::move(*message);
}

Result<> check_signed_params(const vadro::KeyExchange& offer, ByteView one_time_key, const crypto::PublicKey& signer) {
    const auto opened = crypto::verify(offer.signed_params(), signer);
    const auto params = opened ? vadro_common::read_kx_params(*opened) : std::nullopt;
    if (!params) return fail("Missing or invalid signed key exchange parameters");
    if (params->pk() != one_time_key || params->version() != offer.version()) {
        return fail("Key exchange version or public key does not match its signature");
    }
    return ok();
}

/// The server's one-time key.
Result<crypto::PublicKey> open_offer(const vadro::KeyExchange& offer, const crypto::PublicKey& signer) {
    if (offer.keys_size() != 1) return fail("Handshake failed: invalid key exchange message");
    const auto opened = crypto::verify(offer.keys(0), signer);
    if (!opened) return fail("Signature mismatch in key exchange");
    const auto key = crypto::from_bytes<crypto::PublicKey>(*opened);
    if (!key) return fail("Wrong their public length in key exchange");
    if ((key->back() & SIGNS_PARAMS) != 0 || !offer.signed_params().empty()) {
        TRY(check_signed_params(offer, *opened, signer));
    }
    return *key;
}

Task<Result<>> accept_offer(Stream& link, crypto::PublicKey theirs, std::uint32_t offered_version) {
    const auto ours = CO_TRY(create_symmetric_key_msg(theirs));
    const std::uint32_t version = offered_version != 0 ? 1 : 0;

    RendezvousMessage answer;
    answer.mutable_key_exchange()->add_keys(ours.asymmetric_value);
    answer.mutable_key_exchange()->add_keys(ours.symmetric_value);
    answer.mutable_key_exchange()->set_version(version);
    CO_TRY(co_await rt::timeout(CONNECT_TIMEOUT, link.send(answer)));

    co_return seal_as_initiator(link, ours, theirs, offered_version, version);
}

}  // namespace

Task<Result<Stream>> dial_server(std::string address, Duration limit) {
    auto link = CO_TRY(co_await vadro_common::connect_tcp(std::move(address), limit));
    link.set_max_packet_length(SERVER_PACKET_LIMIT);
    co_return link;
}

std::string get_key() {
    const std::string key = config::Config::get_option(config::keys::KEY);
    return key.empty() ? std::string(vadro_common::built_in::RENDEZVOUS_KEY) : key;
}

Task<Result<bool>> key_exchange(Stream& link, std::string key) {
    const auto signer = crypto::public_key_from_base64(key);
    if (!signer) co_return fail("Handshake failed: invalid public key from rendezvous server");

    const auto received = co_await rt::timeout(CONNECT_TIMEOUT, link.next());
    if (!received && received.error().is_elapsed()) co_return fail(received.error());
    const auto message = message_in(received);
    if (!message || !message->has_key_exchange()) co_return false;

    const auto theirs = CO_TRY(open_offer(message->key_exchange(), *signer));
    CO_TRY(co_await accept_offer(link, theirs, message->key_exchange().version()));
    co_return true;
}

Task<Result<>> secure_tcp(Stream& link, std::string key, Secrecy secrecy) {
    if (config::use_ws()) co_return ok();
    const bool secured = CO_TRY(co_await key_exchange(link, std::move(key)));
    if (secured) {
        LOG_INFO("Connection secured");
    } else if (secrecy == Secrecy::Required) {
        co_return fail("the rendezvous server did not complete the key exchange");
    }
    co_return ok();
}

Task<std::optional<RendezvousMessage>> get_next_nonkeyexchange_msg(Stream& link, Duration limit) {
    for (int reads = 0; reads < 2; ++reads) {
        auto message = message_in(co_await link.next_timeout(limit));
        if (!message || !message->has_key_exchange()) co_return message;
    }
    co_return std::nullopt;
}

Task<Result<RendezvousMessage>> KeepAlive::receive(Stream& link, vadro_common::Received received) {
    last_received_at_ = Clock::now();
    const auto packet = CO_TRY(std::move(received));
    if (!packet) co_return fail("Rendezvous connection is reset by the peer");
    if (packet->empty()) CO_TRY(co_await link.send_bytes({}));

    auto message = CO_TRY(vadro_common::parse_from_bytes<RendezvousMessage>(*packet));
    if (const std::int32_t seconds = message.register_pk_response().keep_alive(); seconds > 0) {
        period_ = std::chrono::seconds(seconds);
        LOG_INFO("keep_alive: {}ms", period_.count());
    }
    co_return message;
}

}  // namespace kelvoran
