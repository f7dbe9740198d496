#include "vadro_common/crypto.h"

#include <gtest/gtest.h>

#include "rt/text.h"

namespace vadro_common::crypto {
namespace {

TEST(Crypto, HashesMatchKnownAnswers) {
    EXPECT_EQ(rt::to_hex(view(sha256({"a", "", "bc"}))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(rt::to_hex(view(keyed_blake2b(*from_bytes<Key>(Bytes(32, 'k')), {"ab", "c"}))),
              "0a9b1f4f633832a535f3e4539d906998c3814fbcd4cc136e57e8ea742ac36b61");
}

TEST(Crypto, SecretBoxWorksInPlaceAndRefusesForgeries) {
    const auto key = random<Key>();
    const auto nonce = random<Nonce>();
    const Bytes plain = random_bytes(1000);

    Bytes buffer = plain + Bytes(MAC_SIZE, '\0');
    secretbox_seal_into(buffer.data(), ByteView(buffer).substr(0, plain.size()), nonce, key);
    EXPECT_EQ(buffer, secretbox_seal(plain, nonce, key));
    EXPECT_FALSE(secretbox_open(buffer, nonce, random<Key>()));
    EXPECT_FALSE(secretbox_open_into(buffer.data(), ByteView(buffer).substr(0, MAC_SIZE - 1), nonce, key));
    ASSERT_TRUE(secretbox_open_into(buffer.data(), buffer, nonce, key));
    EXPECT_TRUE(buffer.starts_with(plain));
}

TEST(Crypto, BoxOpensForItsReceiverAndRefusesAWeakKey) {
    const auto alice = BoxKeyPair::generate();
    const auto bob = BoxKeyPair::generate();
    const Bytes sealed = box_seal("hello", {}, bob.public_key, alice.secret_key).value();
    EXPECT_EQ(box_open(sealed, {}, alice.public_key, bob.secret_key), "hello");
    EXPECT_FALSE(box_open(sealed, {}, alice.public_key, alice.secret_key));
    EXPECT_FALSE(box_seal("hello", {}, PublicKey{}, alice.secret_key));
}

TEST(Crypto, SignatureCoversTheMessage) {
    const auto keys = SignKeyPair::generate();
    const Bytes signed_message = sign("hello", keys.secret_key);
    EXPECT_EQ(verify(signed_message, keys.public_key), "hello");
    EXPECT_FALSE(verify(signed_message + "!", keys.public_key));
    EXPECT_FALSE(verify("short", keys.public_key));
    EXPECT_FALSE(verify_detached(signed_message, "hello", keys.public_key));
}

TEST(Crypto, Base64IsStrict) {
    for (const auto& [plain, text] : {std::pair{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"ab?", "YWI/"}}) {
        EXPECT_EQ(base64_encode(plain), text);
        EXPECT_EQ(base64_decode(text), plain);
    }
    for (const char* text : {"YQ", "YQ=", "YQ==\n", "Y Q==", "YR==", "YWI_", "YWI\xff", "=", "YQ==YQ=="}) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

}  // namespace
}  // namespace vadro_common::crypto
