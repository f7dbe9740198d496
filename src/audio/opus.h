// The codec in which sound travels: one Opus packet for each block.
#pragma once

#include <memory>
#include <vector>

#include "audio/samples.h"

struct OpusDecoder;
struct OpusEncoder;

namespace kelvoran::audio {

/// What sound from such a device is encoded as: the nearest of Opus's rates below its own, in mono or stereo.
AudioFormat encoder_format_for(AudioFormat device);

class Encoder {
public:
    static Result<Encoder> create(AudioFormat format);

    AudioFormat format() const { return format_; }
    /// The packet is valid until the next call.
    Result<ByteView> encode(Samples block);

private:
    Encoder(OpusEncoder* encoder, AudioFormat format);

    std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder_;
    AudioFormat format_;
    Bytes packet_;
};

class Decoder {
public:
    /// `format` may be a peer's word.
    static Result<Decoder> create(AudioFormat format);

    /// An empty packet stands for a lost one. The samples, at most a second of them, are valid until the next call.
    Result<Samples> decode(ByteView packet);

private:
    Decoder(OpusDecoder* decoder, AudioFormat format);

    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder_;
    AudioFormat format_;
    std::vector<float> pcm_out_;
};

}  // namespace kelvoran::audio
