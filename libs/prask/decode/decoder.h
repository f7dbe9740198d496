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
#include "prask/latency_stats.h"
#include "rt/prelude.h"

namespace prask {

class PictureDecoder;
class MemoryAccount;
class DecodingMemory;

/// What a frame says of itself before it is decoded, read in one walk over it.
struct FrameHeaders {
    CodecFormat format = CodecFormat::Unknown;
    const vadro::EncodedVideoFrames* frames = nullptr;  ///< Null where the format is `Unknown`.
    bool key = false;
    /// The pixels of the largest picture that any frame of the packet states, or 0 where none states one, as most
    /// frames that take their size from a reference don't.
    std::int64_t pixels = 0;
};

/// Reads `frame` as a decoder that was given nothing before it would. It costs no decoding. Each frame of a VP9
/// superframe is read, and an inter frame may state a size as a key frame does; an AV1 frame header is read by the
/// sequence header before it in the packet. A frame of H.264 or H.265 states it in sequence parameters, which any
/// frame may carry.
FrameHeaders read_headers(const vadro::VideoFrame& frame);

inline std::int64_t stated_pixels(const vadro::VideoFrame& frame) {
    return read_headers(frame).pixels;
}

/// What a decoder of `format` takes besides the pictures that its library allocates, in bytes for each pixel of its
/// largest picture: the buffers of its threads and its tables of blocks, and the newest picture converted for the
/// screen. Measured at 7680x4320.
std::int64_t other_bytes_per_pixel(CodecFormat format);

class Decoder {
public:
    /// Whether H.264 and H.265 are offered and decoded. Off until the application turns it on at start-up.
    static void set_vt_decoding(bool enabled);

    /// What this controller can decode, less `excluded`, with the preferences stored for `peer_id` (may be empty).
    static vadro::SupportedDecoding supported_decodings(const std::string& peer_id,
                                                        std::span<const CodecFormat> excluded);

    /// Never fails: `valid` tells whether the format can be decoded. What it holds is taken from `memory`, without a
    /// bound where that is null. `luid` names an adapter, for the log only.
    explicit Decoder(CodecFormat format, std::shared_ptr<DecodingMemory> memory = nullptr,
                     std::optional<std::int64_t> luid = std::nullopt);
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    CodecFormat format() const { return format_; }
    bool valid() const { return codec_ != nullptr; }

    /// From the next frame on, a picture of more than `pixels` is an error, found before its memory is taken.
    void limit_pixels(std::int64_t pixels);

    /// As `prask::read_headers`, with `frame` read as this decoder will read it after what it was given: an AV1 frame
    /// header by the newest sequence header that the library took. Nothing is decoded.
    FrameHeaders read(const vadro::VideoFrame& frame) const;
    std::int64_t stated_pixels(const vadro::VideoFrame& frame) const { return read(frame).pixels; }

    /// Decodes every picture of the frame that `headers` were read from, whichever codec it is in, converts the
    /// newest into `image` and gives its chroma. Gives nothing, and leaves `image` alone, when the frame yielded no
    /// picture. A frame of raw pixels, or of another format than this decoder's, is an error, and so is one whose
    /// pictures would pass the memory bound (`over_memory`), as the library allocates them.
    Result<std::optional<vadro::Chroma>> handle_video_frame(const FrameHeaders& headers, ImageRgb& image);
    Result<std::optional<vadro::Chroma>> handle_video_frame(const vadro::VideoFrame& frame, ImageRgb& image) {
        return handle_video_frame(read(frame), image);
    }

    /// The bytes that it holds now, of its pictures and the rest.
    std::int64_t memory_held() const;

private:
    Result<std::optional<vadro::Chroma>> decode(const vadro::EncodedVideoFrames& frames, ImageRgb& image);
    Result<std::unique_ptr<PictureDecoder>> make_codec();
    /// Takes what the library holds besides its pictures, for pictures of `pixels`, before it allocates it.
    Result<> hold_others(std::int64_t pixels);

    CodecFormat format_;
    std::shared_ptr<DecodingMemory> memory_;
    std::shared_ptr<MemoryAccount> account_;  ///< Of `codec_`, made anew with it.
    std::unique_ptr<PictureDecoder> codec_;
    LatencyStats stats_;
    std::int64_t max_pixels_;
    bool failed_ = false;  ///< Since `codec_` was made.
};

}  // namespace prask
