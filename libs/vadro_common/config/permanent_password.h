// The stored forms of the permanent password. It is written as "01" and a sealed, salted hash ("h1"); older files
// may hold the password itself, sealed or in the clear.
#pragma once

#include "vadro_common/config/config.h"
#include "vadro_common/config/sealer.h"

namespace vadro_common::config::permanent_password {

/// SHA-256 of the password directly followed by the salt.
crypto::Digest compute_permanent_password_h1(std::string_view password, std::string_view salt);

/// The hashed form.
std::string encode_storage(const crypto::Digest& h1, const Sealer& sealer);
/// The hash inside the hashed form; nothing for every other form.
std::optional<crypto::Digest> decode_permanent_password_h1_from_storage(std::string_view storage, const Sealer& sealer);

/// Whether the storage has the hashed form, whether or not it opens.
bool looks_hashed(std::string_view storage);
/// A hash sealed under another machine identity, as after a clone, a restore or a copied home folder. No password
/// matches it, and it is kept for the identity that opens it.
bool is_hash_of_another_machine(std::string_view storage, const Sealer& sealer);
/// The hashed form sealed again under the current key, where a former key opened it; nothing otherwise.
std::optional<std::string> resealed_hash(std::string_view storage, const Sealer& sealer);

/// False, with a log line where it is damaged, for a storage that no login may be checked against.
bool local_permanent_password_storage_is_usable_for_auth(const StorageAndSalt& local, const Sealer& sealer);

/// Checks the record's storage, and replaces a sealed plain password by the password itself.
Result<void> validate_or_decrypt_permanent_password_storage(Config& record, const Sealer& sealer);

/// Whether the storage is, or may be, a hash that another salt would make worthless.
bool depends_on_salt(std::string_view storage, const Sealer& sealer);

/// The h1 of a custom client's password: given as such when it has a salt, else computed with `announced_salt`.
/// Nothing when the preset is absent or malformed.
std::optional<crypto::Digest> preset_h1(const StorageAndSalt& preset, std::string_view announced_salt);

}  // namespace vadro_common::config::permanent_password
