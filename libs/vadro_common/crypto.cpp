#include "vadro_common/crypto.h"

#include <sodium.h>

namespace vadro_common::crypto {
namespace {

static_assert(MAC_SIZE == crypto_secretbox_MACBYTES);
static_assert(MAC_SIZE == crypto_box_MACBYTES);
static_assert(SIGNATURE_SIZE == crypto_sign_BYTES && sizeof(SigningKey) == crypto_sign_SECRETKEYBYTES);
static_assert(sizeof(Nonce) == crypto_secretbox_NONCEBYTES && sizeof(Key) == crypto_secretbox_KEYBYTES);

// Picks the fastest implementations for this processor before any other thread can run.
[[maybe_unused]] const int SODIUM_STATE = sodium_init();

/// libsodium wants a pointer even for no bytes.
const unsigned char* in(ByteView bytes) {
    return rt::u8(bytes.empty() ? "" : bytes.data());
}

}  // namespace

void wipe(void* data, std::size_t size) {
    sodium_memzero(data, size);
}

bool constant_time_equal(ByteView a, ByteView b) {
    return a.size() == b.size() && sodium_memcmp(in(a), in(b), a.size()) == 0;
}

void fill_random(std::span<std::uint8_t> out) {
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

Bytes random_bytes(std::size_t size) {
    Bytes bytes(size, '\0');
    fill_random({rt::u8(bytes.data()), size});
    return bytes;
}

std::uint64_t random_u64() {
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    return value;
}

std::uint32_t random_below(std::uint32_t bound) {
    return randombytes_uniform(bound);
}

Digest sha256(std::initializer_list<ByteView> parts) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (const ByteView part : parts) crypto_hash_sha256_update(&state, in(part), part.size());
    Digest digest;
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

Key keyed_blake2b(const Key& key, std::initializer_list<ByteView> parts) {
    Key digest;
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.data(), key.size(), digest.size());
    for (const ByteView part : parts) crypto_generichash_update(&state, in(part), part.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    wipe(&state, sizeof state);
    return digest;
}

void secretbox_seal_into(char* out, ByteView plain, const Nonce& nonce, const Key& key) {
    crypto_secretbox_easy(rt::u8(out), in(plain), plain.size(), nonce.data(), key.data());
}

bool secretbox_open_into(char* out, ByteView sealed, const Nonce& nonce, const Key& key) {
    return crypto_secretbox_open_easy(rt::u8(out), in(sealed), sealed.size(), nonce.data(), key.data()) == 0;
}

Bytes secretbox_seal(ByteView plain, const Nonce& nonce, const Key& key) {
    Bytes sealed(plain.size() + MAC_SIZE, '\0');
    secretbox_seal_into(sealed.data(), plain, nonce, key);
    return sealed;
}

std::optional<Bytes> secretbox_open(ByteView sealed, const Nonce& nonce, const Key& key) {
    if (sealed.size() < MAC_SIZE) return std::nullopt;
    Bytes plain(sealed.size() - MAC_SIZE, '\0');
    if (!secretbox_open_into(plain.data(), sealed, nonce, key)) return std::nullopt;
    return plain;
}

BoxKeyPair BoxKeyPair::generate() {
    BoxKeyPair pair;
    crypto_box_keypair(pair.public_key.data(), pair.secret_key.data());
    return pair;
}

std::optional<Bytes> box_seal(ByteView plain, const Nonce& nonce, const PublicKey& theirs, const Key& ours) {
    Key shared;
    if (crypto_box_beforenm(shared.data(), theirs.data(), ours.data()) != 0) return std::nullopt;
    return secretbox_seal(plain, nonce, shared);
}

std::optional<Bytes> box_open(ByteView sealed, const Nonce& nonce, const PublicKey& theirs, const Key& ours) {
    Key shared;
    if (crypto_box_beforenm(shared.data(), theirs.data(), ours.data()) != 0) return std::nullopt;
    return secretbox_open(sealed, nonce, shared);
}

SignKeyPair SignKeyPair::generate() {
    SignKeyPair pair;
    crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
    return pair;
}

Bytes sign(ByteView message, const SigningKey& key) {
    return sign_detached(message, key).append(message);
}

std::optional<Bytes> verify(ByteView signed_message, const PublicKey& key) {
    if (signed_message.size() < SIGNATURE_SIZE) return std::nullopt;
    const ByteView message = signed_message.substr(SIGNATURE_SIZE);
    if (!verify_detached(signed_message.substr(0, SIGNATURE_SIZE), message, key)) return std::nullopt;
    return Bytes(message);
}

Bytes sign_detached(ByteView message, const SigningKey& key) {
    Bytes signature(SIGNATURE_SIZE, '\0');
    crypto_sign_detached(rt::u8(signature.data()), nullptr, in(message), message.size(), key.data());
    return signature;
}

bool verify_detached(ByteView signature, ByteView message, const PublicKey& key) {
    return signature.size() == SIGNATURE_SIZE &&
           crypto_sign_verify_detached(in(signature), in(message), message.size(), key.data()) == 0;
}

std::string base64_encode(ByteView bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), in(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // libsodium's terminator
    return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.empty()) return Bytes();
    // libsodium 1.0.18 reads bytes above 127 as digits where `char` is signed.
    if (std::ranges::any_of(text, [](unsigned char c) { return c > 127; })) return std::nullopt;
    Bytes bytes(text.size() / 4 * 3, '\0');
    std::size_t size = 0;
    if (sodium_base642bin(rt::u8(bytes.data()), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

std::optional<PublicKey> public_key_from_base64(std::string_view text) {
    return from_bytes<PublicKey>(base64_decode(text).value_or(""));
}

}  // namespace vadro_common::crypto
