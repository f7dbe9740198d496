#include "prask/decode/decoder.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "prask/decode/picture_decoder.h"
#include "prask/decode/picture_memory.h"
#include "vadro_common/config/peer_config.h"

namespace prask {
namespace {

using enum CodecFormat;
using vadro::SupportedDecoding;

std::atomic<bool> vt_decoding = false;

bool can_decode(CodecFormat format) {
    return is_h26x(format) ? vt_decoding && has_h26x_decoder(format) : format != Unknown;
}

Result<std::unique_ptr<PictureDecoder>> make_decoder(CodecFormat format, std::shared_ptr<MemoryAccount> account) {
    if (is_h26x(format)) return make_h26x_decoder(format, std::move(account));
    return format == AV1 ? make_dav1d_decoder(std::move(account)) : make_vpx_decoder(format, std::move(account));
}

std::int64_t stated_by(CodecFormat format, std::string_view data) {
    if (is_h26x(format)) {
        const auto stated = h26x_stated(format, data);
        return stated ? stated->pixels : 0;
    }
    return format == AV1 ? av1_stated_pixels(data) : vpx_stated_pixels(format, data);
}

/// The frames of a packet that a library is given: an empty one it would take for the end of the stream.
std::vector<std::string_view> parts_of(const vadro::EncodedVideoFrames& frames) {
    std::vector<std::string_view> parts;
    for (const vadro::EncodedVideoFrame& part : frames.frames()) {
        if (!part.data().empty()) parts.push_back(part.data());
    }
    return parts;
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

/// Reads a frame as `codec` would, after what it was given, where it is of that codec; with `anew`, a key frame as a
/// decoder that was given nothing would.
FrameHeaders read_as(const vadro::VideoFrame& frame, const PictureDecoder* codec, CodecFormat codec_format, bool anew) {
    const auto [format, frames] = encoded_of(frame);
    FrameHeaders headers{.format = format, .frames = frames};
    if (!frames) return headers;
    headers.key = std::ranges::any_of(frames->frames(), &vadro::EncodedVideoFrame::key);
    const std::vector<std::string_view> parts = parts_of(*frames);
    std::optional<std::int64_t> stated;
    if (codec && format == codec_format && !(anew && headers.key)) stated = codec->stated_pixels(parts);
    if (stated) {
        headers.pixels = *stated;
    } else {
        for (const std::string_view part : parts) headers.pixels = std::max(headers.pixels, stated_by(format, part));
    }
    return headers;
}

}  // namespace

FrameHeaders read_headers(const vadro::VideoFrame& frame) {
    return read_as(frame, nullptr, Unknown, false);
}

std::int64_t other_bytes_per_pixel(CodecFormat format) {
    // Measured at 7680x4320 on the controller, less the pictures that the allocators counted, and rounded up: of
    // VP8 8.5, VP9 22.8 (22.6 of 4:4:4 pictures), AV1 9.1, H.264 7.8, H.265 8.6. Of each, 8 are the picture
    // converted for the screen and the window's copy of it. A VP9 decoder's threads hold the coefficients of a whole
    // picture, of all three planes in full whatever its chroma.
    switch (format) {
        case VP8: return 9;
        case VP9: return 23;
        case AV1: return 10;
        case H264: return 8;
        default: return 9;
    }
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

Decoder::Decoder(CodecFormat format, std::shared_ptr<DecodingMemory> memory, std::optional<std::int64_t> luid)
    : format_(format), memory_(std::move(memory)), stats_(stats_label(format)), max_pixels_(MAX_DECODED_PIXELS) {
    LOG_INFO(" try create new decoder, format: {}, _luid: {}", format, luid ? std::to_string(*luid) : "None");
    if (format == Unknown) LOG_ERROR("unknown codec format, cannot create decoder");
    if (can_decode(format)) {
        auto made = make_codec();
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

FrameHeaders Decoder::read(const vadro::VideoFrame& frame) const {
    // A decoder that has failed is made anew for a key frame, and then knows nothing of what came before.
    return read_as(frame, codec_.get(), format_, failed_);
}

Result<std::optional<vadro::Chroma>> Decoder::handle_video_frame(const FrameHeaders& headers, ImageRgb& image) {
    const CodecFormat format = headers.format;
    if (format == Unknown) return fail("unsupported video frame type!");
    if (format != format_ || !valid()) return fail("{} decoder not available", short_name(format));

    // A library that has met broken data may keep some of it, and spoil even the key frame that should mend all.
    if (failed_ && headers.key) {
        codec_.reset();
        codec_ = TRY(make_codec());
        failed_ = false;
    }
    auto chroma = [&]() -> Result<std::optional<vadro::Chroma>> {
        TRY(hold_others(headers.pixels));
        return decode(*headers.frames, image);
    }();
    failed_ = failed_ || !chroma;
    return chroma;
}

std::int64_t Decoder::memory_held() const {
    return account_ ? account_->held() : 0;
}

Result<std::unique_ptr<PictureDecoder>> Decoder::make_codec() {
    account_ = std::make_shared<MemoryAccount>(memory_);
    return make_decoder(format_, account_);
}

Result<> Decoder::hold_others(std::int64_t pixels) {
    if (pixels > 0 && pixels <= max_pixels_ && !account_->hold_at_least(pixels * other_bytes_per_pixel(format_))) {
        return fail(over_memory());
    }
    return {};
}

Result<std::optional<vadro::Chroma>> Decoder::decode(const vadro::EncodedVideoFrames& frames, ImageRgb& image) {
    std::optional<Picture> newest;
    for (const std::string_view part : parts_of(frames)) {
        const Instant start = Clock::now();
        newest = TRY(codec_->decode(part, max_pixels_));
        stats_.record(Clock::now() - start);
    }
    if (!newest) return std::nullopt;
    // Not all frames state their size before they are decoded.
    TRY(hold_others(newest->size.pixels()));
    TRY(convert_picture(*newest, image));
    return newest->i444 ? vadro::Chroma::I444 : vadro::Chroma::I420;
}

}  // namespace prask
