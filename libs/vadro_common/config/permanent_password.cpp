#include "vadro_common/config/permanent_password.h"

namespace vadro_common::config::permanent_password {
namespace {

constexpr std::string_view HASHED_PREFIX = "01";
/// Marks the base64 of a hash, inside the hashed form and in a preset.
constexpr std::string_view H1_PREFIX = "00";
/// What the hashed form seals: a version byte, a nonce, the authenticator, and the prefix and base64 of a hash. Only
/// blobs of this size are taken for hashes that another key sealed, so that a plain password is never taken for one.
constexpr std::size_t HASHED_BLOB_SIZE = 1 + sizeof(crypto::Nonce) + crypto::MAC_SIZE + H1_PREFIX.size() + 44;

std::optional<Bytes> decode_after(std::string_view prefix, std::string_view text) {
    return text.starts_with(prefix) ? crypto::base64_decode(text.substr(prefix.size())) : std::nullopt;
}

std::optional<crypto::Digest> parse_h1(std::string_view text) {
    return crypto::from_bytes<crypto::Digest>(decode_after(H1_PREFIX, text).value_or(""));
}

std::optional<Bytes> open_hashed(std::string_view storage, const Sealer& sealer) {
    const std::optional<Bytes> blob = decode_after(HASHED_PREFIX, storage);
    return blob ? sealer.open(*blob) : std::nullopt;
}

/// A plain password that was sealed on another machine, for example.
bool is_unopenable(std::string_view storage, const Sealer& sealer) {
    return looks_sealed(storage) && !sealer.decrypt_vec_or_original(storage).decrypted;
}

}  // namespace

crypto::Digest compute_permanent_password_h1(std::string_view password, std::string_view salt) {
    return crypto::sha256({password, salt});
}

std::string encode_storage(const crypto::Digest& h1, const Sealer& sealer) {
    const std::string inner = std::string(H1_PREFIX) + crypto::base64_encode(crypto::view(h1));
    return std::string(HASHED_PREFIX) + crypto::base64_encode(sealer.seal(inner));
}

std::optional<crypto::Digest> decode_permanent_password_h1_from_storage(std::string_view storage,
                                                                        const Sealer& sealer) {
    return parse_h1(open_hashed(storage, sealer).value_or(""));
}

bool looks_hashed(std::string_view storage) {
    const std::optional<Bytes> blob = decode_after(HASHED_PREFIX, storage);
    return blob && blob->size() == HASHED_BLOB_SIZE;
}

bool is_hash_of_another_machine(std::string_view storage, const Sealer& sealer) {
    return looks_hashed(storage) && !open_hashed(storage, sealer);
}

std::optional<std::string> resealed_hash(std::string_view storage, const Sealer& sealer) {
    const std::optional<Bytes> blob = decode_after(HASHED_PREFIX, storage);
    if (!blob) return std::nullopt;
    const Opened inner = sealer.open_blob(*blob);
    const std::optional<crypto::Digest> h1 = inner.decrypted ? parse_h1(inner.value) : std::nullopt;
    return h1 && inner.should_store ? std::optional(encode_storage(*h1, sealer)) : std::nullopt;
}

bool local_permanent_password_storage_is_usable_for_auth(const StorageAndSalt& local, const Sealer& sealer) {
    if (const std::optional<Bytes> inner = open_hashed(local.storage, sealer)) {
        if (parse_h1(*inner)) return !local.salt.empty();
        LOG_ERROR("Permanent password storage looks current but cannot be decoded as a hash");
        return false;
    }
    // Not the password itself, which the text would otherwise be taken for. Loading the record has said why.
    if (looks_hashed(local.storage)) return false;
    if (is_unopenable(local.storage, sealer)) {
        LOG_ERROR("Permanent password storage looks encrypted but cannot be decrypted");
        return false;
    }
    return true;
}

Result<void> validate_or_decrypt_permanent_password_storage(Config& record, const Sealer& sealer) {
    constexpr std::string_view INVALID = "Invalid permanent password encrypted hash storage";
    if (looks_sealed(record.password)) {
        Opened opened = sealer.decrypt_str_or_original(record.password);
        if (!opened.decrypted) return fail("{}", INVALID);
        record.password = std::move(opened.value);
    } else if (const std::optional<Bytes> inner = open_hashed(record.password, sealer)) {
        if (record.salt.empty()) return fail("Permanent password hash storage requires a non-empty salt");
        if (!parse_h1(*inner)) return fail("{}", INVALID);
    }
    return {};
}

bool depends_on_salt(std::string_view storage, const Sealer& sealer) {
    return storage.starts_with(HASHED_PREFIX) || is_unopenable(storage, sealer);
}

std::optional<crypto::Digest> preset_h1(const StorageAndSalt& preset, std::string_view announced_salt) {
    if (preset.storage.empty()) return std::nullopt;
    if (preset.salt.empty()) return compute_permanent_password_h1(preset.storage, announced_salt);
    return parse_h1(preset.storage);
}

}  // namespace vadro_common::config::permanent_password
