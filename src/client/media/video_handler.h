// Decodes, shows and records the frames of one display. It lives on that display's decode thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "client/media/decode_rate.h"
#include "client/media/media_queue.h"
#include "client/media/video_budget.h"
#include "prask/decode/decoder.h"
#include "prask/record/recorder.h"
#include "rt/guarded.h"

namespace kelvoran::client {

class Session;

/// The two long-term references that a decoder holds; 0 stands for none.
using Anchors = std::array<std::uint32_t, 2>;

/// What the session loop can know of a decoder.
struct DecoderStatus {
    Anchors anchors{};
    /// Frames per second that it could manage, once measured.
    std::optional<std::size_t> decode_rate;
    std::optional<vadro::Chroma> chroma;
    /// Since the loop last took the count.
    std::size_t decoded_frames = 0;
};

/// What a decode thread shares with the session loop.
struct VideoChannel {
    explicit VideoChannel(std::shared_ptr<VideoBudget> budget) : queue(std::move(budget)) {}

    MediaQueue queue;
    /// A frame was lost, so those that build on it are dropped until one arrives that decoding can resume from.
    std::atomic<bool> discard = false;
    rt::Guarded<DecoderStatus> status;
};

class VideoHandler {
public:
    VideoHandler(std::shared_ptr<Session> session, std::shared_ptr<VideoChannel> channel, int display);

    /// Works through the channel's queue until that is closed.
    void run();

private:
    void resume_from(const vadro::VideoFrame& frame);
    void handle_frame(const vadro::VideoFrame& frame);
    void start_decoder(prask::CodecFormat format);
    void reset(prask::CodecFormat format);
    void decode(const vadro::VideoFrame& frame, const prask::FrameHeaders& headers);
    void show(const vadro::VideoFrame& frame, bool key, vadro::Chroma chroma, Instant started);
    void count_failure(bool key);
    void give_up_codec();
    void record_screen(bool start);
    /// Whether the decoder's largest picture may have as many pixels. When it may not, it goes.
    bool fits_budget(std::int64_t pixels);
    /// The decoder goes, and with it what it held: its pictures would pass what the session may decode at once.
    void drop_decoder();
    /// A frame that came before the key frame that a reset waits for, which no decoder could make a picture of.
    void skip_until_key();

    std::shared_ptr<Session> session_;
    std::shared_ptr<VideoChannel> channel_;
    int display_;

    std::optional<prask::Decoder> decoder_;  ///< Made for the first frame.
    prask::ImageRgb image_;
    std::optional<prask::Recorder> recorder_;
    /// The pixels of the decoder's largest picture, as far as the frames since it was made have said.
    VideoBudget::Share pixels_;
    /// The pictures were too large for the budget, so only a key frame is looked at again.
    bool over_budget_ = false;
    DecodeRateMeter rate_meter_;
    unsigned fail_counter_ = 0;  ///< Of failures in a row.
    bool first_frame_ = true;
    /// Since a reset: the host starts the display's stream afresh with a key frame.
    enum class AfterReset { Decoding, AwaitsKey, AskedForKey } after_reset_ = AfterReset::Decoding;
};

}  // namespace kelvoran::client
