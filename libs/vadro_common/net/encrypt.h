// The sealing of a stream's packets once its two ends have agreed on a session key.
#pragma once

#include <cstdint>

#include "rt/prelude.h"
#include "vadro_common/crypto.h"

namespace vadro_common {

/// The end of a connection: the initiator dialled (a controller, or a client of the rendezvous server).
enum class Role { Initiator, Responder };

/// What both ends saw of the key exchange. Version 1 binds the keys to it, so that nobody between them can alter it.
struct KeyExchangeTranscript {
    /// The initiator's and the responder's one-time box keys. They are borrowed for the call.
    ByteView controller_public_key{};
    ByteView host_public_key{};
    std::uint32_t offered_version = 0;
    std::uint32_t chosen_version = 0;
};

/// No nonce travels: each end counts the packets of each direction. So every sealed packet must be sent, and be
/// opened once and in order.
class Encrypt {
public:
    /// Version 0: the session key itself serves both directions.
    explicit Encrypt(const crypto::Key& key) : Encrypt(key, key) {}

    /// Version 1: a key of its own for each direction.
    static Result<Encrypt> new_split(const crypto::Key& key, Role role, const KeyExchangeTranscript& transcript);

    /// Direction 1 is what the initiator sends, 2 what the responder sends.
    static Result<crypto::Key> derive_subkey(const crypto::Key& key, std::uint8_t direction,
                                             const KeyExchangeTranscript& transcript);

    Bytes enc(ByteView packet);

    /// Seals the packet that stands in `buffer` behind `crypto::MAC_SIZE` spare bytes, where it is.
    void enc_in_place(Bytes& buffer);

    /// Opens a frame. One of fewer than two bytes is a keep-alive: it passes as it is and is not counted.
    Result<Bytes> dec(ByteView frame);

private:
    Encrypt(const crypto::Key& send_key, const crypto::Key& receive_key)
        : send_key_(send_key), receive_key_(receive_key) {}

    crypto::Key send_key_;
    crypto::Key receive_key_;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace vadro_common
