#include "audio/opus.h"

#include <opus/opus.h>

namespace kelvoran::audio {
namespace {

constexpr std::uint32_t OPUS_RATES[] = {8000, 12000, 16000, 24000, 48000};
/// Far more than Opus ever needs.
constexpr std::size_t PACKET_BYTES_PER_SAMPLE = 6;

rt::Failure opus_failure(std::string_view function, int code) {
    return fail("{}: {} ({})", function, opus_strerror(code), code);
}

}  // namespace

AudioFormat encoder_format_for(AudioFormat device) {
    AudioFormat format{.sample_rate = OPUS_RATES[0], .channels = device.channels > 1 ? 2U : 1U};
    for (const std::uint32_t rate : OPUS_RATES) {
        if (rate <= device.sample_rate) format.sample_rate = rate;
    }
    return format;
}

Result<Encoder> Encoder::create(AudioFormat format) {
    int error = OPUS_OK;
    OpusEncoder* const encoder =
        opus_encoder_create(static_cast<int>(format.sample_rate), static_cast<int>(format.channels),
                            OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    if (!encoder) return opus_failure("opus_encoder_create", error);
    return Encoder(encoder, format);
}

Encoder::Encoder(OpusEncoder* encoder, AudioFormat format)
    : encoder_(encoder, opus_encoder_destroy),
      format_(format),
      packet_(block_size(format) * PACKET_BYTES_PER_SAMPLE, 0) {}

Result<ByteView> Encoder::encode(Samples block) {
    const int size =
        opus_encode_float(encoder_.get(), block.data(), static_cast<int>(block.size() / format_.channels),
                          reinterpret_cast<unsigned char*>(packet_.data()), static_cast<int>(packet_.size()));
    if (size < 0) return opus_failure("opus_encode_float", size);
    return ByteView(packet_).substr(0, size);
}

Result<Decoder> Decoder::create(AudioFormat format) {
    int error = OPUS_OK;
    OpusDecoder* const decoder =
        opus_decoder_create(static_cast<int>(format.sample_rate), static_cast<int>(format.channels), &error);
    if (!decoder) return opus_failure("opus_decoder_create", error);
    return Decoder(decoder, format);
}

Decoder::Decoder(OpusDecoder* decoder, AudioFormat format)
    : decoder_(decoder, opus_decoder_destroy),
      format_(format),
      pcm_out_(std::size_t{format.sample_rate} * format.channels) {}

Result<Samples> Decoder::decode(ByteView packet) {
    const auto* const data = packet.empty() ? nullptr : reinterpret_cast<const unsigned char*>(packet.data());
    const int frames = opus_decode_float(decoder_.get(), data, static_cast<int>(packet.size()), pcm_out_.data(),
                                         static_cast<int>(format_.sample_rate), /*decode_fec=*/0);
    if (frames < 0) return opus_failure("opus_decode_float", frames);
    return Samples(pcm_out_).first(static_cast<std::size_t>(frames) * format_.channels);
}

}  // namespace kelvoran::audio
