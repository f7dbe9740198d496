// Secrets at rest: sealed under a key made from the machine identity, so that a copied file is useless elsewhere.
#pragma once

#include <optional>
#include <string>

#include "vadro_common/crypto.h"

namespace vadro_common::config {

/// The outcome of opening a stored value.
struct Opened {
    Bytes value{};              ///< The secret, or else the stored value as it was.
    bool decrypted = false;     ///< `value` is the secret.
    bool should_store = false;  ///< The value was found in the clear and should be written back sealed.
};

/// Whether a stored value has the form of `Sealer::seal_to_text`, whoever sealed it.
bool looks_sealed(std::string_view stored);

class Sealer {
public:
    /// Longer secrets are not stored.
    static constexpr std::size_t MAX_SECRET_LENGTH = 128;

    /// `public_key` is the device's, if it has one. It stands in for the machine identity while that cannot be read,
    /// so opening tries it too.
    Sealer(ByteView machine_identity, ByteView public_key);

    /// A version byte, a random nonce and a secret box.
    Bytes seal(ByteView plain) const;
    std::optional<Bytes> open(ByteView sealed) const;

    /// "00" and the base64 of `seal`, for a value of any length.
    std::string seal_to_text(ByteView plain) const;

    /// Like `seal_to_text`, but the empty value and one that is sealed already stay as they are, and one over the limit
    /// (of characters, or of bytes) becomes empty.
    std::string encrypt_str_or_original(std::string_view plain) const;
    Bytes encrypt_vec_or_original(ByteView plain) const;

    Opened decrypt_vec_or_original(ByteView stored) const;
    /// Also makes the secret valid UTF-8.
    Opened decrypt_str_or_original(std::string_view stored) const;

    /// Spares an unchanged secret a new nonce.
    std::string keep_encrypted_storage_if_plaintext_unchanged(std::string_view plain, std::string_view stored) const;

private:
    std::string encrypt_or_original(ByteView plain, std::size_t length) const;

    crypto::Key key_;
    std::optional<crypto::Key> fallback_key_;
};

}  // namespace vadro_common::config
