// Chooses the one codec that every connected controller can decode and most of them prefer.
#pragma once

#include <map>

#include "prask/encode/encoder.h"

namespace prask {

/// What the host brings to the choice.
struct HostCodecs {
    bool h264 = false;
    bool h265 = false;
    bool av1_fast_enough = true;  ///< For AV1 to be chosen unasked; a controller may always ask for it.
    bool little_memory = false;   ///< Then VP8 is chosen over VP9 and AV1.
};

class Negotiation {
public:
    void update(const EncodingUpdate& update, const HostCodecs& host);
    void set_fallback(CodecFormat codec);
    void set_recording(bool recording) { recording_ = recording; }

    CodecFormat codec() const { return recording_ && is_h26x(chosen_) ? CodecFormat::VP9 : chosen_; }
    bool use_i444(CodecFormat codec) const;

private:
    void apply(const encoding_update::Update& update);
    void apply(const encoding_update::NewOnlyVP9& update);
    void apply(const encoding_update::Remove& update);

    /// Whether the host can encode `codec` and every controller can decode it.
    bool usable(CodecFormat codec, const HostCodecs& host) const;
    std::optional<CodecFormat> vote(const HostCodecs& host) const;
    CodecFormat automatic(const HostCodecs& host) const;

    std::map<int, vadro::SupportedDecoding> peers_;
    CodecFormat chosen_ = CodecFormat::VP9;
    bool recording_ = false;
};

}  // namespace prask
