#include "prask/decode/decoder.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "prask/decode/picture_decoder.h"
#include "vadro_common/config/peer_config.h"

namespace prask {
namespace {

using enum CodecFormat;
using vadro::SupportedDecoding;

std::atomic<bool> vt_decoding = false;

bool can_decode(CodecFormat format) {
    return is_h26x(format) ? vt_decoding && has_h26x_decoder(format) : format != Unknown;
}

Result<std::unique_ptr<PictureDecoder>> make_decoder(CodecFormat format) {
    if (is_h26x(format)) return make_h26x_decoder(format);
    return format == AV1 ? make_dav1d_decoder() : make_vpx_decoder(format);
}

std::string_view stats_label(CodecFormat format) {
    switch (format) {
        case VP8: return "VP8 decode";
        case VP9: return "VP9 decode";
        case AV1: return "AV1 decode";
        default: return "H26x decode";
    }
}

SupportedDecoding::PreferCodec preference_named(std::string_view name) {
    constexpr std::pair<CodecFormat, SupportedDecoding::PreferCodec> PREFERENCES[] = {
        {VP8, SupportedDecoding::VP8},   {VP9, SupportedDecoding::VP9},   {AV1, SupportedDecoding::AV1},
        {H264, SupportedDecoding::H264}, {H265, SupportedDecoding::H265},
    };
    for (const auto [format, preference] : PREFERENCES) {
        if (name == short_name(format)) return preference;
    }
    return SupportedDecoding::Auto;
}

/// What the decoders of the codecs whose streams don't say keep: a picture in each reference slot. VP9 has eight
/// slots, but each frame says which it fills, and the encoders of our hosts fill three: counting eight would take an
/// honest 8K stream past the budget. So three count at least, and the slots that a stream's frames fill are
/// followed besides.
std::optional<int> kept_by_any_stream(CodecFormat format) {
    if (format == VP8 || format == VP9) return 3;
    if (format == AV1) return 8;
    return std::nullopt;
}

}  // namespace

std::int64_t stated_pixels(const vadro::VideoFrame& frame) {
    const CodecFormat format = codec_format_of(frame);
    const vadro::EncodedVideoFrames* frames = encoded_frames(frame);
    if (!frames) return 0;

    const auto stated = [format](std::string_view data) {
        if (is_h26x(format)) return h26x_stated_pixels(format, data);
        return format == AV1 ? av1_stated_pixels(data) : vpx_stated_pixels(format, data);
    };
    std::int64_t largest = 0;
    for (const vadro::EncodedVideoFrame& part : frames->frames()) {
        if (!part.data().empty()) largest = std::max(largest, stated(part.data()));
    }
    return largest;
}

std::optional<int> kept_pictures(const vadro::VideoFrame& frame) {
    const CodecFormat format = codec_format_of(frame);
    if (const auto kept = kept_by_any_stream(format)) return kept;
    const vadro::EncodedVideoFrames* frames = encoded_frames(frame);
    if (!frames || !is_h26x(format)) return std::nullopt;
    std::optional<int> most;
    for (const vadro::EncodedVideoFrame& part : frames->frames()) {
        if (const auto kept = h26x_kept_pictures(format, part.data())) most = std::max(most.value_or(0), *kept);
    }
    return most;
}

int vp9_pictures_held(vp9::ReferenceSlots& slots, const vadro::VideoFrame& frame) {
    int most = slots.held();
    const vadro::EncodedVideoFrames* frames = encoded_frames(frame);
    if (!frames || codec_format_of(frame) != VP9) return most;
    for (const vadro::EncodedVideoFrame& part : frames->frames()) {
        if (!part.data().empty()) most = std::max(most, slots.take(part.data()));
    }
    return most;
}

std::int64_t decoding_bytes_per_pixel(CodecFormat format, int kept) {
    // Measured at 7680x4320 on the controller: one picture with its borders and what its blocks refer to takes some
    // 2 bytes for each of its pixels, and a decoder keeps the one it decodes and the newest it gave besides those it
    // keeps. Then come the buffers of its threads (a VP9 decoder's hold the coefficients of a whole picture) and the
    // picture converted for the screen.
    constexpr std::int64_t PICTURE = 2;
    const auto rest = [format]() -> std::int64_t {
        switch (format) {
            case VP8: return 5;
            case VP9: return 18;
            case AV1: return 6;
            case H264: return 7;
            default: return 12;
        }
    }();
    return rest + PICTURE * (std::max(kept, 0) + 2);
}

std::int64_t costliest_bytes_per_pixel() {
    return decoding_bytes_per_pixel(VP9, *kept_by_any_stream(VP9));
}

void Decoder::set_vt_decoding(bool enabled) {
    vt_decoding = enabled;
}

SupportedDecoding Decoder::supported_decodings(const std::string& peer_id, std::span<const CodecFormat> excluded) {
    const auto ability = [&](CodecFormat format) {
        return can_decode(format) && std::ranges::find(excluded, format) == excluded.end() ? 1 : 0;
    };
    SupportedDecoding decoding;
    decoding.set_ability_vp8(ability(VP8));
    decoding.set_ability_vp9(ability(VP9));
    decoding.set_ability_av1(ability(AV1));
    decoding.set_ability_h264(ability(H264));
    decoding.set_ability_h265(ability(H265));
    decoding.mutable_i444()->set_vp9(true);
    decoding.mutable_i444()->set_av1(true);
    if (!peer_id.empty()) {
        auto options = vadro_common::config::PeerConfig::load(peer_id).options;
        decoding.set_prefer(preference_named(options["codec-preference"]));
        decoding.set_prefer_chroma(options["i444"] == "Y" ? vadro::Chroma::I444 : vadro::Chroma::I420);
    }
    return decoding;
}

Decoder::Decoder(CodecFormat format, std::optional<std::int64_t> luid)
    : format_(format), stats_(stats_label(format)), max_pixels_(MAX_DECODED_PIXELS) {
    LOG_INFO(" try create new decoder, format: {}, _luid: {}", format, luid ? std::to_string(*luid) : "None");
    if (format == Unknown) LOG_ERROR("unknown codec format, cannot create decoder");
    if (can_decode(format)) {
        auto made = make_decoder(format);
        if (!made) LOG_ERROR("create {} decoder failed: {}", format, made.error());
        codec_ = std::move(made).value_or(nullptr);
    }
    if (valid()) {
        LOG_INFO("create {} decoder success", format);
    } else {
        LOG_ERROR("failed to create {} decoder", format);
    }
}

Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

void Decoder::limit_pixels(std::int64_t pixels) {
    max_pixels_ = std::clamp<std::int64_t>(pixels, 0, MAX_DECODED_PIXELS);
}

std::int64_t Decoder::stated_pixels(const vadro::VideoFrame& frame) const {
    const vadro::EncodedVideoFrames* frames = encoded_frames(frame);
    // A decoder that has failed is made anew for a key frame, and then knows nothing of what came before.
    if (!frames || codec_format_of(frame) != format_ || !valid() || (failed_ && contains_key_frame(frame))) {
        return prask::stated_pixels(frame);
    }
    std::vector<std::string_view> parts;
    for (const vadro::EncodedVideoFrame& part : frames->frames()) {
        if (!part.data().empty()) parts.push_back(part.data());
    }
    if (const auto stated = codec_->stated_pixels(parts)) return *stated;
    return prask::stated_pixels(frame);
}

Result<std::optional<vadro::Chroma>> Decoder::handle_video_frame(const vadro::VideoFrame& frame, ImageRgb& image) {
    const CodecFormat format = codec_format_of(frame);
    if (format == Unknown) return fail("unsupported video frame type!");
    if (format != format_ || !valid()) return fail("{} decoder not available", short_name(format));

    // A library that has met broken data may keep some of it, and spoil even the key frame that should mend all.
    if (failed_ && contains_key_frame(frame)) {
        codec_ = TRY(make_decoder(format_));
        failed_ = false;
    }
    auto decoded = decode(*encoded_frames(frame), image);
    failed_ = failed_ || !decoded;
    return decoded;
}

Result<std::optional<vadro::Chroma>> Decoder::decode(const vadro::EncodedVideoFrames& frames, ImageRgb& image) {
    std::optional<Picture> newest;
    for (const vadro::EncodedVideoFrame& part : frames.frames()) {
        if (part.data().empty()) continue;  // The libraries would take it for the end of the stream.
        const Instant start = Clock::now();
        newest = TRY(codec_->decode(part.data(), max_pixels_));
        stats_.record(Clock::now() - start);
    }
    if (!newest) return std::nullopt;
    TRY(convert_picture(*newest, image));
    return newest->i444 ? vadro::Chroma::I444 : vadro::Chroma::I420;
}

}  // namespace prask
