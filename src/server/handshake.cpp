#include "server/handshake.h"

#include <atomic>

#include "base/message.h"
#include "common/packet_limits.h"
#include "platform/wake_display.h"
#include "rt/blocking.h"
#include "rt/job.h"
#include "server/admission.h"
#include "server/connection/connection.h"
#include "server/descriptor_reserve.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/address.h"
#include "vadro_common/rendezvous.h"
#include "vadro_common/wire.h"

namespace kelvoran::server {
namespace {

namespace crypto = vadro_common::crypto;
using vadro_common::Stream;
using vadro_common::config::Config;

constexpr auto HANDSHAKE_TIMEOUT = 18s;

/// What the host puts forward for one connection.
struct Offer {
    crypto::BoxKeyPair keys = crypto::BoxKeyPair::generate();
    std::uint32_t kx_version = 0;
};

std::optional<crypto::SigningKey> host_signing_key() {
    auto stored = Config::get_key_pair();
    auto key = crypto::from_bytes<crypto::SigningKey>(stored.secret_key);
    crypto::wipe(stored.secret_key);
    if (!crypto::from_bytes<crypto::PublicKey>(stored.public_key)) return std::nullopt;
    return key;
}

Result<vadro::Message> signed_id(const Stream& stream, const Offer& offer, const crypto::SigningKey& key) {
    // Signing the certificate's fingerprint is what ties a DTLS session to this host.
    const std::string fingerprint = stream.dtls_fingerprint(true).value_or("");
    if (stream.is_webrtc() && fingerprint.empty()) return fail("WebRTC local DTLS fingerprint unavailable");

    vadro::IdPk identity;
    identity.set_id(Config::get_id());
    identity.set_pk(crypto::to_bytes(offer.keys.public_key));
    identity.set_dtls_fingerprint(fingerprint);
    identity.set_kx_version(offer.kx_version);
    vadro::Message message;
    message.mutable_signed_id()->set_id(crypto::sign(vadro_common::write_to_bytes(identity), key));
    return message;
}

Result<crypto::Key> open_session_key(const vadro::PublicKey& reply, const Offer& offer) {
    const auto theirs = crypto::from_bytes<crypto::PublicKey>(reply.asymmetric_value());
    if (!theirs) return fail("Handshake failed: invalid public sign key length from peer");
    // Both key pairs serve this one message, so the nonce need not vary.
    auto opened = crypto::box_open(reply.symmetric_value(), crypto::Nonce{}, *theirs, offer.keys.secret_key);
    if (!opened) return fail("Handshake failed: box decryption failure");
    const auto key = crypto::from_bytes<crypto::Key>(*opened);
    crypto::wipe(*opened);
    if (!key) return fail("Handshake failed: invalid secret key length from peer");
    return *key;
}

Result<> install_session_key(Stream& stream, const vadro::PublicKey& reply, const Offer& offer) {
    const auto key = TRY(open_session_key(reply, offer));
    if (reply.kx_version() > offer.kx_version) {
        return fail("Handshake failed: key exchange version {} not offered, {} was", reply.kx_version(),
                    offer.kx_version);
    }
    return stream.set_negotiated_key(key, vadro_common::Role::Responder,
                                     {.controller_public_key = reply.asymmetric_value(),
                                      .host_public_key = crypto::view(offer.keys.public_key),
                                      .offered_version = offer.kx_version,
                                      .chosen_version = reply.kx_version()});
}

/// A controller that can't verify the host's identity goes on without a key, and warns its user.
Task<Result<>> identity_handshake(Stream& stream) {
    const auto signing_key = host_signing_key();
    if (!signing_key) co_return ok();

    const Offer offer{.kx_version = stream.is_webrtc() ? 0U : 1U};
    const auto greeting = CO_TRY(signed_id(stream, offer, *signing_key));
    CO_TRY(co_await rt::timeout(HANDSHAKE_TIMEOUT, stream.send(greeting)));
    const auto packet = CO_TRY(co_await rt::timeout(HANDSHAKE_TIMEOUT, stream.next()));
    if (!packet) co_return fail("Failed to receive public key");
    const auto reply = vadro_common::parse_from_bytes<vadro::Message>(*packet);
    if (!reply) co_return fail("Handshake failed: invalid message format");

    if (!reply->has_public_key()) {
        // What a controller answers that has no means to check this host's identity: the session goes on unsealed.
        LOG_WARN("Handshake failed: invalid message type");
        co_return ok();
    }
    if (reply->public_key().asymmetric_value().empty()) {
        co_await rt::blocking([] { Config::set_key_confirmed(false); });
        LOG_INFO("Force to update pk");
        co_return ok();
    }
    co_return install_session_key(stream, reply->public_key(), offer);
}

Task<Result<>> shake_hands_unless_evicted(Stream& stream, rt::Latch& evicted) {
    Result<> outcome = fail("evicted to make room for a newer unauthenticated connection");
    co_await rt::first_of(rt::task_of([&]() -> Task<> { outcome = co_await identity_handshake(stream); }),
                          evicted.wait());
    co_return outcome;
}

/// One at a time: strangers can connect faster than the display answers, and sessions need the blocking pool too.
void wake_display() {
    static std::atomic_flag under_way;
    if (under_way.test_and_set()) return;
    rt::spawn_blocking([] {
        platform::wake_display();
        under_way.clear();
    });
    LOG_INFO("wake up the display");
}

}  // namespace

Task<Result<>> create_tcp_connection(ServerPtr server, Stream stream, Arrival arrival) {
    arrival.peer = vadro_common::try_into_v4(arrival.peer);
    const std::int32_t id = server->new_connection_id();
    CO_TRY(check_room_for_peer("connection"));
    auto unauthorized = CO_TRY(unauthorized_conns().admit(arrival.peer.ip, Clock::now()));
    stream.set_max_packet_length(PRE_LOGIN_PACKET_LIMIT);
    if (arrival.secure) CO_TRY(co_await shake_hands_unless_evicted(stream, unauthorized->evicted()));

    wake_display();

    // Detached, so that a session ends in its own orderly way even when whatever accepted its stream is cancelled.
    rt::Job connection(
        run_connection(id, std::move(server), std::move(stream), std::move(arrival), std::move(unauthorized)),
        co_await rt::this_strand);
    connection.detach();
    co_return co_await rt::next(connection);
}

}  // namespace kelvoran::server
