// Sealing, signatures, hashes, randomness and base64: the project's one way to libsodium.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "rt/prelude.h"

namespace vadro_common::crypto {

/// Overwrites memory with zeros in a way that the optimiser keeps.
void wipe(void* data, std::size_t size);
inline void wipe(Bytes& bytes) {
    wipe(bytes.data(), bytes.size());
}

template <std::size_t N>
using ByteArray = std::array<std::uint8_t, N>;

/// Key material. Every copy is wiped when it ends.
template <std::size_t N>
struct Secret : ByteArray<N> {
    Secret() : ByteArray<N>{} {}
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { wipe(this->data(), N); }
};

using Key = Secret<32>;
using Nonce = ByteArray<24>;
using Digest = ByteArray<32>;
using PublicKey = ByteArray<32>;

/// What a box or a secret box adds to its plaintext.
inline constexpr std::size_t MAC_SIZE = 16;
inline constexpr std::size_t SIGNATURE_SIZE = 64;

template <std::size_t N>
ByteView view(const ByteArray<N>& array) {
    return rt::byte_view(array);
}

template <std::size_t N>
Bytes to_bytes(const ByteArray<N>& array) {
    return Bytes(view(array));
}

/// `bytes` as a `Key`, `PublicKey`, `Digest`, ...; nothing unless the length is exactly right.
template <class Array>
std::optional<Array> from_bytes(ByteView bytes) {
    Array array{};
    if (bytes.size() != array.size()) return std::nullopt;
    std::ranges::copy(bytes, array.begin());
    return array;
}

/// Compares in a time that depends on the lengths alone.
bool constant_time_equal(ByteView a, ByteView b);

// Randomness, from the operating system.

void fill_random(std::span<std::uint8_t> out);
Bytes random_bytes(std::size_t size);
std::uint64_t random_u64();
/// Uniform in 0 to `bound` - 1.
std::uint32_t random_below(std::uint32_t bound);

/// A random `Key`, `Nonce`, ...
template <class Array>
Array random() {
    Array array{};
    fill_random(array);
    return array;
}

// Hashes.

/// SHA-256 of the parts, one directly after the other.
Digest sha256(std::initializer_list<ByteView> parts);
inline Digest sha256(ByteView data) {
    return sha256({data});
}

/// Keyed BLAKE2b with a 32-byte output, of the parts one directly after the other.
Key keyed_blake2b(const Key& key, std::initializer_list<ByteView> parts);

// Secret boxes (XSalsa20-Poly1305): the authenticator, then the ciphertext.

Bytes secretbox_seal(ByteView plain, const Nonce& nonce, const Key& key);
std::optional<Bytes> secretbox_open(ByteView sealed, const Nonce& nonce, const Key& key);

/// Writes `plain.size() + MAC_SIZE` bytes to `out`, which may overlap `plain`. Allocates nothing.
void secretbox_seal_into(char* out, ByteView plain, const Nonce& nonce, const Key& key);
/// Writes `sealed.size() - MAC_SIZE` bytes to `out`, which may overlap `sealed`. Allocates nothing.
/// False, with `out` untouched, when `sealed` is too short or not authentic.
[[nodiscard]] bool secretbox_open_into(char* out, ByteView sealed, const Nonce& nonce, const Key& key);

// Public-key boxes (X25519, XSalsa20-Poly1305).

struct BoxKeyPair {
    PublicKey public_key{};
    Key secret_key;

    static BoxKeyPair generate();
};

/// Nothing when `theirs` is a weak key, which would give a shared secret that anyone can compute.
std::optional<Bytes> box_seal(ByteView plain, const Nonce& nonce, const PublicKey& theirs, const Key& ours);
std::optional<Bytes> box_open(ByteView sealed, const Nonce& nonce, const PublicKey& theirs, const Key& ours);

// Signatures (Ed25519).

using SigningKey = Secret<64>;

struct SignKeyPair {
    PublicKey public_key{};
    SigningKey secret_key;

    static SignKeyPair generate();
};

/// The signature followed by the message.
Bytes sign(ByteView message, const SigningKey& key);
/// The message inside what `sign` made, if the signature holds.
std::optional<Bytes> verify(ByteView signed_message, const PublicKey& key);

Bytes sign_detached(ByteView message, const SigningKey& key);
[[nodiscard]] bool verify_detached(ByteView signature, ByteView message, const PublicKey& key);

// Base64.

/// The standard alphabet, with padding.
std::string base64_encode(ByteView bytes);
/// Strict: the padding is required and white space is refused.
std::optional<Bytes> base64_decode(std::string_view text);

/// A public key from its base64 text; nothing unless that gives exactly 32 bytes.
std::optional<PublicKey> public_key_from_base64(std::string_view text);

}  // namespace vadro_common::crypto
