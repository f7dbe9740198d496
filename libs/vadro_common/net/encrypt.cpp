#include "vadro_common/net/encrypt.h"

namespace vadro_common {
namespace {

constexpr ByteView SUBKEY_LABEL = "qvex-spl";

crypto::Nonce nonce_for(std::uint64_t sequence) {
    crypto::Nonce nonce{};
    rt::store_le(nonce.data(), sequence);
    return nonce;
}

}  // namespace

Result<crypto::Key> Encrypt::derive_subkey(const crypto::Key& key, std::uint8_t direction,
                                           const KeyExchangeTranscript& transcript) {
    if (transcript.controller_public_key.size() != sizeof(crypto::PublicKey) ||
        transcript.host_public_key.size() != sizeof(crypto::PublicKey)) {
        return fail("key exchange transcript has a public key of the wrong length");
    }
    Bytes context(SUBKEY_LABEL);
    rt::append_le(context, direction);
    rt::append_le(context, transcript.offered_version);
    rt::append_le(context, transcript.chosen_version);
    return crypto::keyed_blake2b(key, {context, transcript.controller_public_key, transcript.host_public_key});
}

Result<Encrypt> Encrypt::new_split(const crypto::Key& key, Role role, const KeyExchangeTranscript& transcript) {
    const auto from_initiator = TRY(derive_subkey(key, 1, transcript));
    const auto from_responder = TRY(derive_subkey(key, 2, transcript));
    return role == Role::Initiator ? Encrypt(from_initiator, from_responder) : Encrypt(from_responder, from_initiator);
}

Bytes Encrypt::enc(ByteView packet) {
    Bytes sealed;
    rt::resize_for_overwrite(sealed, crypto::MAC_SIZE + packet.size());
    crypto::secretbox_seal_into(sealed.data(), packet, nonce_for(++sent_), send_key_);
    return sealed;
}

void Encrypt::enc_in_place(Bytes& buffer) {
    const auto packet = ByteView(buffer).substr(crypto::MAC_SIZE);
    crypto::secretbox_seal_into(buffer.data(), packet, nonce_for(++sent_), send_key_);
}

Result<Bytes> Encrypt::dec(ByteView frame) {
    if (frame.size() < 2) return Bytes(frame);
    Bytes packet;
    rt::resize_for_overwrite(packet, frame.size() - std::min(frame.size(), crypto::MAC_SIZE));
    if (!crypto::secretbox_open_into(packet.data(), frame, nonce_for(++received_), receive_key_)) {
        return fail("decryption error");
    }
    return packet;
}

}  // namespace vadro_common
