// The controller's decoder front end: one object per display turns the host's frames into pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/message.h"
#include "prask/codec_format.h"
#include "prask/decode/image.h"
#include "prask/decode/vp9_headers.h"
#include "prask/latency_stats.h"
#include "rt/prelude.h"

namespace prask {

class PictureDecoder;

/// The pixels of the largest picture that any frame of the packet states, or 0 where none states one, as most frames
/// that take their size from a reference don't. It costs no decoding. Each frame of a VP9 superframe is read, and an
/// inter frame may state a size as a key frame does; an AV1 frame header is read by the sequence header before it in
/// the packet. A frame of H.264 or H.265 states it in sequence parameters, which any frame may carry.
std::int64_t stated_pixels(const vadro::VideoFrame& frame);

/// The pictures that a decoder keeps for the stream of `frame`, for reference and to put them in order, besides the
/// one it decodes and the newest it gave. A frame of H.264 or H.265 says it in sequence parameters, and gives nothing
/// without them. For the other codecs it is the reference slots that their streams fill: all eight of AV1, and the
/// three of VP8 and of VP9 that the encoders of our hosts fill. A VP9 stream may fill more of its eight, which
/// `vp9_pictures_held` follows.
std::optional<int> kept_pictures(const vadro::VideoFrame& frame);

/// The most distinct pictures that the decoder's reference slots hold at once as it decodes a VP9 `frame`, `slots`
/// told of each of its packets in turn. Nothing is decoded.
int vp9_pictures_held(vp9::ReferenceSlots& slots, const vadro::VideoFrame& frame);

/// The memory that a decoder of `format` takes while it keeps `kept` pictures, in bytes for each pixel of a picture:
/// those pictures, the buffers of its threads, and the newest picture converted for the screen.
std::int64_t decoding_bytes_per_pixel(CodecFormat format, int kept);

/// What a decoder takes for a stream of our own hosts in the codec whose decoder takes the most, in bytes for each
/// pixel of a picture.
std::int64_t costliest_bytes_per_pixel();

class Decoder {
public:
    /// Whether H.264 and H.265 are offered and decoded. Off until the application turns it on at start-up.
    static void set_vt_decoding(bool enabled);

    /// What this controller can decode, less `excluded`, with the preferences stored for `peer_id` (may be empty).
    static vadro::SupportedDecoding supported_decodings(const std::string& peer_id,
                                                        std::span<const CodecFormat> excluded);

    /// Never fails: `valid` tells whether the format can be decoded. `luid` names an adapter, for the log only.
    explicit Decoder(CodecFormat format, std::optional<std::int64_t> luid = std::nullopt);
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    CodecFormat format() const { return format_; }
    bool valid() const { return codec_ != nullptr; }

    /// From the next frame on, a picture of more than `pixels` is an error, found before its memory is taken.
    void limit_pixels(std::int64_t pixels);

    /// As `prask::stated_pixels`, with `frame` read as this decoder will read it after what it was given: an AV1 frame
    /// header by the newest sequence header that the library took. Nothing is decoded.
    std::int64_t stated_pixels(const vadro::VideoFrame& frame) const;

    /// Decodes every picture of `frame`, whichever codec it is in, converts the newest into `image` and gives its
    /// chroma. Gives nothing, and leaves `image` alone, when the frame yielded no picture. A frame of raw pixels, or
    /// of another format than this decoder's, is an error.
    Result<std::optional<vadro::Chroma>> handle_video_frame(const vadro::VideoFrame& frame, ImageRgb& image);

private:
    Result<std::optional<vadro::Chroma>> decode(const vadro::EncodedVideoFrames& frames, ImageRgb& image);

    CodecFormat format_;
    std::unique_ptr<PictureDecoder> codec_;
    LatencyStats stats_;
    std::int64_t max_pixels_;
    bool failed_ = false;  ///< Since `codec_` was made.
};

}  // namespace prask
