// The sealing of video frames that travel as datagrams. The stream's counted nonces won't do where frames get lost, so
// these have a key of their own, and a frame's number is its nonce.
#pragma once

#include "pavrinel-fec/shard.h"
#include "vadro_common/crypto.h"

namespace kelvoran::relay_quic {

class Sealer {
public:
    using Key = vadro_common::crypto::Key;

    explicit Sealer(const Key& key) : key_(key) {}

    const Key& key() const { return key_; }

    Bytes seal(fec::FrameNumber number, ByteView plain) const {
        return vadro_common::crypto::secretbox_seal(plain, nonce_of(number), key_);
    }

    std::optional<Bytes> open(fec::FrameNumber number, ByteView sealed) const {
        return vadro_common::crypto::secretbox_open(sealed, nonce_of(number), key_);
    }

private:
    static vadro_common::crypto::Nonce nonce_of(fec::FrameNumber number) {
        vadro_common::crypto::Nonce nonce{};
        rt::store_be(nonce.data(), number);
        return nonce;
    }

    Key key_;
};

}  // namespace kelvoran::relay_quic
