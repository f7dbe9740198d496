// The host's encoder front end: the one codec that all viewers share, and the encoders for it.
#pragma once

#include <memory>
#include <variant>

#include "base/message.h"
#include "prask/encode/encoder_api.h"
#include "prask/encode/encoder_cfg.h"

namespace prask {

namespace encoding_update {

/// A controller's decoders and preferences, new or changed.
struct Update {
    int conn_id;
    vadro::SupportedDecoding decoding;
};

/// A controller that reported nothing at login, and so decodes VP9 alone.
struct NewOnlyVP9 {
    int conn_id;
};

struct Remove {
    int conn_id;
};

}  // namespace encoding_update

using EncodingUpdate = std::variant<encoding_update::Update, encoding_update::NewOnlyVP9, encoding_update::Remove>;

/// Any thread may call these; they share one process-wide negotiation.
struct Encoder {
    static Result<std::unique_ptr<EncoderApi>> create(const EncoderCfg& cfg, bool i444);

    /// Applies one controller's change and chooses the codec anew.
    static void update(const EncodingUpdate& update);

    static CodecFormat negotiated_codec();

    /// Makes the negotiated codec that of the encoder which could be built, until the next `update`.
    static void set_fallback(const EncoderCfg& cfg);

    /// A webm file can hold neither H.264 nor H.265, so while anyone records VP9 takes their place.
    static void set_recording(bool recording);

    /// Whether every controller wants, and can decode, full-resolution chroma in this codec.
    static bool use_i444(const EncoderCfg& cfg);

    /// What this host tells a controller at logon.
    static vadro::SupportedEncoding supported_encoding();
};

}  // namespace prask
