#include "client/connect/handshake.h"

#include "client/connect/client.h"
#include "common/key_agreement.h"
#include "common/packet_limits.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {
namespace {

namespace crypto = vadro_common::crypto;
using vadro_common::Stream;

/// A way in which the host's greeting can fail to prove its identity.
struct Deviation {
    std::string_view log_line;
    /// WebRTC is encrypted to whoever answered, so going on would look secure and not be.
    std::string_view webrtc_error;
    /// The host should hear of it, and register its key again.
    bool key_mismatch = false;
};

constexpr Deviation MALFORMED{
    .log_line = "Handshake failed: invalid message format",
    .webrtc_error = "WebRTC handshake received a malformed message",
};
constexpr Deviation UNEXPECTED_TYPE{
    .log_line = "Handshake failed: invalid message type",
    .webrtc_error = "WebRTC handshake received an unexpected message type",
};
constexpr Deviation OTHER_KEY{
    .log_line = "pk mismatch, fall back to non-secure",
    .webrtc_error = "WebRTC peer identity could not be verified (refusing unbound channel)",
    .key_mismatch = true,
};
constexpr Deviation OTHER_ID{
    .log_line = "Handshake failed: sign failure",
    .webrtc_error = "WebRTC handshake id mismatch (possible MITM)",
};

std::optional<crypto::PublicKey> vouched_key(std::string_view peer_id, ByteView voucher, std::string_view server_key) {
    if (voucher.empty()) return std::nullopt;
    if (const auto signer = server_public_key(server_key)) {
        const auto host = decode_id_pk_dtls(voucher, *signer);
        if (host && host->id == peer_id) return host->key;
    }
    LOG_ERROR("Handshake failed: invalid public key from rendezvous server");
    return std::nullopt;
}

std::expected<SignedIdentity, Deviation> read_greeting(ByteView packet, std::string_view peer_id,
                                                       const crypto::PublicKey& host_key) {
    const auto message = vadro_common::parse_from_bytes<vadro::Message>(packet);
    if (!message) return std::unexpected(MALFORMED);
    if (!message->has_signed_id()) return std::unexpected(UNEXPECTED_TYPE);
    auto host = decode_id_pk_dtls(message->signed_id().id(), host_key);
    if (!host) return std::unexpected(OTHER_KEY);
    if (host->id != peer_id) return std::unexpected(OTHER_ID);
    return std::move(*host);
}

Task<Result<>> stay_plain(Stream& stream, Deviation deviation) {
    if (stream.is_webrtc()) co_return fail(std::string(deviation.webrtc_error));
    LOG_AT(deviation.key_mismatch ? rt::log::Level::Info : rt::log::Level::Error, "{}", deviation.log_line);
    vadro::Message answer;
    if (deviation.key_mismatch) answer.mutable_public_key();
    co_return co_await stream.send(answer);
}

Result<> check_dtls_binding(const Stream& stream, const SignedIdentity& host) {
    const auto actual = stream.dtls_fingerprint(/*local=*/false);
    if (!actual) return fail("WebRTC DTLS fingerprint unavailable");
    if (host.dtls_fingerprint.empty() || host.dtls_fingerprint != *actual) {
        return fail("WebRTC DTLS fingerprint not bound to peer identity (possible MITM)");
    }
    return ok();
}

Task<Result<>> agree_on_key(Stream& stream, SignedIdentity host) {
    if (stream.is_webrtc()) CO_TRY(check_dtls_binding(stream, host));
    const auto offer = CO_TRY(create_symmetric_key_msg(host.key));
    const std::uint32_t version = !stream.is_webrtc() && host.kx_version != 0 ? 1 : 0;

    vadro::Message answer;
    answer.mutable_public_key()->set_asymmetric_value(offer.asymmetric_value);
    answer.mutable_public_key()->set_symmetric_value(offer.symmetric_value);
    answer.mutable_public_key()->set_kx_version(version);
    CO_TRY(co_await rt::timeout(CONNECT_TIMEOUT, stream.send(answer)));

    co_return seal_as_initiator(stream, offer, host.key, host.kx_version, version);
}

}  // namespace

Task<Result<std::optional<Bytes>>> Client::secure_connection(std::string peer_id, Bytes voucher, std::string server_key,
                                                             Stream& stream) {
    stream.set_max_packet_length(PRE_LOGIN_PACKET_LIMIT);
    const auto host_key = vouched_key(peer_id, voucher, server_key);
    if (!host_key) {
        CO_TRY(co_await stream.send(vadro::Message()));
        co_return std::nullopt;
    }

    const auto greeting = CO_TRY(co_await rt::timeout(CONNECT_TIMEOUT, stream.next()));
    if (!greeting) co_return fail("Reset by the peer");
    auto host = read_greeting(*greeting, peer_id, *host_key);
    if (host) {
        CO_TRY(co_await agree_on_key(stream, std::move(*host)));
    } else {
        CO_TRY(co_await stay_plain(stream, host.error()));
    }
    co_return crypto::to_bytes(*host_key);
}

Task<bool> confirm_insecure_connection(Interface& session, rt::Receiver<Data>& commands) {
    session.msgbox({
        .type = "insecure-connection-nocancel-hasclose",
        .title = "Insecure Connection",
        .text = "conn-e2ee-unavailable-tip",
    });
    while (const auto command = co_await commands.recv()) {
        if (std::holds_alternative<data::InsecureAccepted>(*command)) co_return true;
        if (std::holds_alternative<data::InsecureDeclined>(*command)) break;
        if (std::holds_alternative<data::Close>(*command)) break;
    }
    co_return false;
}

}  // namespace kelvoran::client
