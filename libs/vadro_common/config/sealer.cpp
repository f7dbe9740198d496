#include "vadro_common/config/sealer.h"

#include <nlohmann/json.hpp>

#include "rt/text.h"
#include "vadro_common/config/format/document.h"

namespace vadro_common::config {
namespace {

constexpr char BLOB_VERSION = 0x01;
constexpr std::size_t HEADER_SIZE = 1 + sizeof(crypto::Nonce);
constexpr std::string_view TEXT_VERSION = "00";

std::optional<Bytes> open_with(const crypto::Key& key, ByteView sealed) {
    if (sealed.size() >= HEADER_SIZE && sealed.front() == BLOB_VERSION) {
        const auto nonce = crypto::from_bytes<crypto::Nonce>(sealed.substr(1, sizeof(crypto::Nonce)));
        if (auto plain = crypto::secretbox_open(sealed.substr(HEADER_SIZE), *nonce, key)) return plain;
    }
    // The earlier form: a bare box with a nonce of zeros.
    return crypto::secretbox_open(sealed, crypto::Nonce{}, key);
}

std::optional<Bytes> blob_of(std::string_view stored) {
    if (!stored.starts_with(TEXT_VERSION)) return std::nullopt;
    std::optional<Bytes> blob = crypto::base64_decode(stored.substr(TEXT_VERSION.size()));
    return blob && blob->size() >= crypto::MAC_SIZE ? blob : std::nullopt;
}

std::size_t count_characters(std::string_view utf8) {
    return static_cast<std::size_t>(std::ranges::count_if(utf8, [](char byte) { return (byte & 0xc0) != 0x80; }));
}

}  // namespace

bool looks_sealed(std::string_view stored) {
    return blob_of(stored).has_value();
}

bool is_under_former_key(const Sealer& sealer, ByteView stored) {
    const Opened opened = sealer.decrypt_vec_or_original(stored);
    return opened.decrypted && opened.should_store;
}

std::optional<std::string> resealed_member(const Sealer& sealer, std::string_view record, std::string_view name,
                                           std::size_t index) {
    std::optional<Document> document = parse_json(record);
    if (!document) return std::nullopt;
    Document* member = nullptr;
    if (document->is_object() && document->contains(name)) member = &(*document)[std::string(name)];
    if (document->is_array() && index < document->size()) member = &(*document)[index];
    if (!member || !member->is_array()) return std::nullopt;

    Bytes stored;
    for (const Document& byte : *member) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return std::nullopt;
        stored += static_cast<char>(byte.get<std::uint8_t>());
    }
    if (!is_under_former_key(sealer, stored)) return std::nullopt;
    const std::string resealed = sealer.seal_to_text(sealer.decrypt_vec_or_original(stored).value);
    *member = Document(std::vector<std::uint8_t>(resealed.begin(), resealed.end()));
    return write_json(*document);
}

crypto::Key key_of_identity(ByteView identity) {
    crypto::Key key;
    std::ranges::copy(identity.substr(0, key.size()), key.begin());
    return key;
}

Sealer::Sealer(const crypto::Key& key, std::vector<crypto::Key> former_keys)
    : key_(key), former_keys_(std::move(former_keys)) {}

Bytes Sealer::seal(ByteView plain) const {
    const auto nonce = crypto::random<crypto::Nonce>();
    return BLOB_VERSION + crypto::to_bytes(nonce) + crypto::secretbox_seal(plain, nonce, key_);
}

std::optional<Bytes> Sealer::open(ByteView sealed) const {
    Opened opened = open_blob(sealed);
    return opened.decrypted ? std::optional(std::move(opened.value)) : std::nullopt;
}

Opened Sealer::open_blob(ByteView sealed) const {
    if (auto plain = open_with(key_, sealed)) return {.value = *std::move(plain), .decrypted = true};
    for (const crypto::Key& former : former_keys_) {
        if (auto plain = open_with(former, sealed)) {
            return {.value = *std::move(plain), .decrypted = true, .should_store = true};
        }
    }
    return {.value = Bytes(sealed)};
}

std::string Sealer::seal_to_text(ByteView plain) const {
    return std::string(TEXT_VERSION) + crypto::base64_encode(seal(plain));
}

std::string Sealer::encrypt_or_original(ByteView plain, std::size_t length) const {
    if (looks_sealed(plain)) {
        LOG_ERROR("Duplicate encryption!");
        return std::string(plain);
    }
    if (length > MAX_SECRET_LENGTH) {
        LOG_ERROR("A secret of more than {} characters cannot be stored; storing it empty", MAX_SECRET_LENGTH);
        return "";
    }
    return plain.empty() ? "" : seal_to_text(plain);
}

std::string Sealer::encrypt_str_or_original(std::string_view plain) const {
    return encrypt_or_original(plain, count_characters(plain));
}

Bytes Sealer::encrypt_vec_or_original(ByteView plain) const {
    return encrypt_or_original(plain, plain.size());
}

Opened Sealer::decrypt_vec_or_original(ByteView stored) const {
    const std::optional<Bytes> blob = blob_of(stored);
    if (!blob) return {.value = Bytes(stored), .should_store = !stored.empty()};
    Opened opened = open_blob(*blob);
    if (!opened.decrypted) opened.value = Bytes(stored);
    return opened;
}

Opened Sealer::decrypt_str_or_original(std::string_view stored) const {
    Opened opened = decrypt_vec_or_original(stored);
    if (opened.decrypted) opened.value = rt::to_utf8_lossy(opened.value);
    return opened;
}

std::string Sealer::keep_encrypted_storage_if_plaintext_unchanged(std::string_view plain,
                                                                  std::string_view stored) const {
    const Opened opened = decrypt_str_or_original(stored);
    const bool unchanged = opened.decrypted && !opened.should_store && opened.value == plain;
    return unchanged ? std::string(stored) : encrypt_str_or_original(plain);
}

}  // namespace vadro_common::config
