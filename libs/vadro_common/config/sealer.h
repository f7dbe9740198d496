// Secrets at rest: sealed under a key made from the machine identity, so that a copied file is useless elsewhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vadro_common/crypto.h"

namespace vadro_common::config {

/// The outcome of opening a stored value.
struct Opened {
    Bytes value{};           ///< The secret, or else the stored value as it was.
    bool decrypted = false;  ///< `value` is the secret.
    /// The value was found in the clear, or opened with a former key, and should be written back sealed.
    bool should_store = false;
};

class Sealer;

/// Whether a stored value has the form of `Sealer::seal_to_text`, whoever sealed it.
bool looks_sealed(std::string_view stored);

/// Whether a stored value opens under a key that sealed it once, and not under the current one.
bool is_under_former_key(const Sealer& sealer, ByteView stored);

/// The JSON text of a record, an object or an array, whose member `name` (item `index` of an array) is the byte list
/// of a sealed secret: with that secret sealed anew under the current key, where a former key opened it. Nothing
/// where there is nothing to seal again.
std::optional<std::string> resealed_member(const Sealer& sealer, std::string_view record, std::string_view name,
                                           std::size_t index);

/// An identity of any length made into a key: its first bytes, padded with zeros.
crypto::Key key_of_identity(ByteView identity);

class Sealer {
public:
    /// Longer secrets are not stored.
    static constexpr std::size_t MAX_SECRET_LENGTH = 128;

    /// Seals under `key`. Opening tries `former_keys` too, which once sealed what may still be stored.
    explicit Sealer(const crypto::Key& key, std::vector<crypto::Key> former_keys = {});

    /// A version byte, a random nonce and a secret box.
    Bytes seal(ByteView plain) const;
    std::optional<Bytes> open(ByteView sealed) const;
    /// Like `open`, and `should_store` says that a former key opened it.
    Opened open_blob(ByteView sealed) const;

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
    std::vector<crypto::Key> former_keys_;
};

}  // namespace vadro_common::config
