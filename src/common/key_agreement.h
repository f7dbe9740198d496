// The dialling side's steps of a signed key exchange, with a host or with a rendezvous server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vadro_common/crypto.h"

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

/// The rendezvous server's key from its base64 text; the empty text stands for the built-in key.
std::optional<vadro_common::crypto::PublicKey> server_public_key(std::string_view text);

}  // namespace kelvoran
