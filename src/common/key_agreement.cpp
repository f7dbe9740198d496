#include "common/key_agreement.h"

#include "vadro_common/built_in.h"
#include "vadro_common/net/stream.h"
#include "vadro_common/rendezvous.h"
#include "vadro_common/wire.h"

namespace kelvoran {

namespace crypto = vadro_common::crypto;

Result<SignedIdentity> decode_id_pk_dtls(ByteView signed_id, const crypto::PublicKey& signer) {
    const auto opened = crypto::verify(signed_id, signer);
    if (!opened) return fail("Signature mismatch");
    const auto id_pk = TRY(vadro_common::parse_from_bytes<vadro::IdPk>(*opened));
    const auto key = crypto::from_bytes<crypto::PublicKey>(id_pk.pk());
    if (!key) return fail("Wrong their public length");
    return SignedIdentity{
        .id = id_pk.id(),
        .key = *key,
        .dtls_fingerprint = id_pk.dtls_fingerprint(),
        .kx_version = id_pk.kx_version(),
    };
}

Result<SymmetricKeyMessage> create_symmetric_key_msg(const crypto::PublicKey& theirs) {
    const auto ours = crypto::BoxKeyPair::generate();
    const auto key = crypto::random<crypto::Key>();
    // The key pair seals this one box, so a constant nonce is safe.
    auto sealed = crypto::box_seal(crypto::view(key), crypto::Nonce{}, theirs, ours.secret_key);
    if (!sealed) return fail("Handshake failed: weak public key");
    return SymmetricKeyMessage{
        .asymmetric_value = crypto::to_bytes(ours.public_key),
        .symmetric_value = std::move(*sealed),
        .key = key,
    };
}

Result<> seal_as_initiator(vadro_common::Stream& stream, const SymmetricKeyMessage& ours,
                           const crypto::PublicKey& theirs, std::uint32_t offered_version,
                           std::uint32_t chosen_version) {
    const vadro_common::KeyExchangeTranscript transcript{
        .controller_public_key = ours.asymmetric_value,
        .host_public_key = crypto::view(theirs),
        .offered_version = offered_version,
        .chosen_version = chosen_version,
    };
    return stream.set_negotiated_key(ours.key, vadro_common::Role::Initiator, transcript);
}

std::optional<crypto::PublicKey> server_public_key(std::string_view text) {
    return crypto::public_key_from_base64(text.empty() ? vadro_common::built_in::RENDEZVOUS_KEY : text);
}

}  // namespace kelvoran
