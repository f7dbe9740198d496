// The dialling side's steps of a signed key exchange, with a host or with a rendezvous server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vadro_common/crypto.h"

namespace vadro_common {
class Stream;
}

namespace kelvoran {

/// What a signed `IdPk` says.
struct SignedIdentity {
    std::string id;
    vadro_common::crypto::PublicKey key{};
    std::string dtls_fingerprint;
    std::uint32_t kx_version = 0;
};

Result<SignedIdentity> decode_id_pk_dtls(ByteView signed_id, const vadro_common::crypto::PublicKey& signer);

/// A fresh session key, and the two values that give it to one peer alone.
struct SymmetricKeyMessage {
    Bytes asymmetric_value;  ///< Our one-time public key.
    Bytes symmetric_value;   ///< The session key, boxed.
    vadro_common::crypto::Key key;
};

/// Fails for a weak `theirs`, which would let anyone open the box.
Result<SymmetricKeyMessage> create_symmetric_key_msg(const vadro_common::crypto::PublicKey& theirs);

/// Seals `stream` with the key of `ours`, once it has gone to the owner of `theirs`, by the scheme `chosen_version`
/// of those that the other side offered.
Result<> seal_as_initiator(vadro_common::Stream& stream, const SymmetricKeyMessage& ours,
                           const vadro_common::crypto::PublicKey& theirs, std::uint32_t offered_version,
                           std::uint32_t chosen_version);

/// The rendezvous server's key from its base64 text; the empty text stands for the built-in key.
std::optional<vadro_common::crypto::PublicKey> server_public_key(std::string_view text);

}  // namespace kelvoran
