#include "client/media/video_handler.h"

#include <fmt/ranges.h>

#include <algorithm>

#include "client/messages.h"
#include "client/session.h"
#include "common/video_directory.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::client {
namespace {

constexpr unsigned FAILURES_BEFORE_GIVING_UP = 3;

void note_anchor(Anchors& anchors, const vadro::VideoFrame& frame, bool key) {
    if (frame.anchor() == 0) return;
    if (key) {
        anchors.fill(frame.anchor());
    } else {
        anchors[frame.anchor() % 2] = frame.anchor();
    }
}

}  // namespace

VideoHandler::VideoHandler(std::shared_ptr<Session> session, std::shared_ptr<VideoChannel> channel, int display)
    : session_(std::move(session)),
      channel_(std::move(channel)),
      display_(display),
      pixels_(session_->video_budget()) {}

void VideoHandler::run() {
    const Overloaded handle{
        [this](const media::QueuedFrame& queued) {
            if (!channel_->discard) handle_frame(queued.frame);
        },
        [this](const media::Frame& ordered) { resume_from(ordered.frame); },
        [this](media::DecoderReset) {
            if (!decoder_) return;
            reset(decoder_->format());
            after_reset_ = AfterReset::AwaitsKey;
        },
        [this](media::Record record) { record_screen(record.on); },
    };
    while (const auto item = channel_->queue.pop()) std::visit(handle, *item);
    LOG_INFO("Video decoder loop exits");
}

void VideoHandler::resume_from(const vadro::VideoFrame& frame) {
    const std::uint32_t anchor = frame.recover_from();
    const Anchors held = channel_->status.lock()->anchors;
    if (anchor != 0 && channel_->discard && anchor != held[0] && anchor != held[1]) {
        LOG_THROTTLED(INFO, 1s, "recovery frame from anchor {} this decoder lacks; asking for a keyframe", anchor);
        session_->request_keyframe(display_);
        return;
    }
    channel_->discard = false;
    handle_frame(frame);
}

void VideoHandler::handle_frame(const vadro::VideoFrame& frame) {
    if (frame.union_case() == vadro::VideoFrame::UNION_NOT_SET) return;
    // A frame may be read by what the decoder was given before, as an AV1 frame is by the newest sequence header.
    const prask::FrameHeaders headers = decoder_ ? decoder_->read(frame) : prask::read_headers(frame);
    if (over_budget_ && !headers.key) return;
    if (after_reset_ != AfterReset::Decoding && !headers.key) return skip_until_key();
    after_reset_ = AfterReset::Decoding;

    // A library keeps its buffers at the largest size it met, so a key frame that states less than the decoder's
    // largest picture gets a decoder of its own, and the old one goes.
    const bool anew = !decoder_ || decoder_->format() != headers.format ||
                      (headers.key && headers.pixels > 0 && headers.pixels < pixels_.pixels());
    if (!fits_budget(std::max(headers.pixels, anew ? 0 : pixels_.pixels()))) return;
    if (anew) start_decoder(headers.format);

    decode(frame, headers);
    if (decoder_ && (!decoder_->valid() || fail_counter_ >= FAILURES_BEFORE_GIVING_UP)) give_up_codec();
}

void VideoHandler::start_decoder(prask::CodecFormat format) {
    if (!decoder_) {
        LOG_INFO("new video handler for display #{}, format: {}, luid: None", display_, format);
        decoder_.emplace(format, session_->video_budget()->decoding_memory());
        return;
    }
    if (decoder_->format() != format) rate_meter_ = {};
    reset(format);
}

void VideoHandler::reset(prask::CodecFormat format) {
    LOG_INFO("reset video handler for display #{}, format: {}", display_, format);
    decoder_.reset();  // What it holds is given back before the next takes any.
    decoder_.emplace(format, session_->video_budget()->decoding_memory());
    channel_->status.lock()->anchors = {};
    fail_counter_ = 0;
    first_frame_ = true;
}

void VideoHandler::decode(const vadro::VideoFrame& frame, const prask::FrameHeaders& headers) {
    const Instant started = Clock::now();
    decoder_->limit_pixels(pixels_.available());
    const auto chroma = decoder_->handle_video_frame(headers, image_);
    if (!chroma && chroma.error().is(std::errc::not_enough_memory)) return drop_decoder();
    // Not all frames say their size before they are decoded.
    if (!fits_budget(std::max(pixels_.pixels(), std::int64_t{image_.w} * image_.h))) return;
    if (chroma && *chroma) {
        fail_counter_ = 0;
        show(frame, headers.key, **chroma, started);
    } else {
        count_failure(headers.key);
    }
    first_frame_ = false;

    if (recorder_) std::ignore = recorder_->write_frame(frame, image_.w, image_.h);
    if (!chroma) {
        LOG_ERROR("handle video frame error, {}", chroma.error());
        channel_->status.lock()->anchors = {};
        session_->request_keyframe(display_);
    }
}

void VideoHandler::show(const vadro::VideoFrame& frame, bool key, vadro::Chroma chroma, Instant started) {
    const Duration decode_time = Clock::now() - started;
    session_->ui().on_frame(display_, image_);
    session_->record_frame_timing(frame, decode_time);
    const auto rate = rate_meter_.record(Clock::now() - started);

    const auto status = channel_->status.lock();
    note_anchor(status->anchors, frame, key);
    status->chroma = chroma;
    status->decoded_frames += 1;
    if (rate) status->decode_rate = rate;
}

void VideoHandler::count_failure(bool key) {
    // A first key frame depends on nothing that could have been lost, so the decoder itself is at fault.
    if (first_frame_ && key) {
        LOG_ERROR("decode first frame failed");
        fail_counter_ = FAILURES_BEFORE_GIVING_UP;
    } else {
        fail_counter_ += 1;
    }
    LOG_ERROR("Failed to handle video frame, fail counter: {}", fail_counter_);
}

// Telling the host what we can still decode makes it choose another codec.
void VideoHandler::give_up_codec() {
    const prask::CodecFormat format = decoder_->format();
    std::vector<prask::CodecFormat> unsupported;
    {
        const auto login = session_->login_config();
        if (std::ranges::count(login->unsupported_codecs, format) > 0) return;
        login->unsupported_codecs.push_back(format);
        unsupported = login->unsupported_codecs;
    }
    LOG_INFO("mark {} decoder as unsupported, valid:{}, fail_counter:{}, all unsupported:[{}]", format,
             decoder_->valid(), fail_counter_, fmt::join(unsupported, ", "));

    const auto decodings = prask::Decoder::supported_decodings(session_->get_id(), unsupported);
    session_->send_message(
        misc_message([&](vadro::Misc& misc) { *misc.mutable_option()->mutable_supported_decoding() = decodings; }));
}

bool VideoHandler::fits_budget(std::int64_t pixels) {
    if (pixels_.resize(pixels)) {
        over_budget_ = false;
        return true;
    }
    drop_decoder();
    return false;
}

void VideoHandler::drop_decoder() {
    // No key frame is asked for: the host would send one as large again.
    LOG_THROTTLED(WARN, 1s, "display #{} dropped: its pictures would pass what the session may decode at once",
                  display_);
    decoder_.reset();
    image_ = prask::ImageRgb{};
    pixels_.resize(0);
    channel_->status.lock()->anchors = {};
    over_budget_ = true;
}

void VideoHandler::skip_until_key() {
    LOG_THROTTLED(DEBUG, 1s, "display #{}: a frame from before the reset, skipped", display_);
    // A host that only told of the display again, with nothing changed, starts no new stream by itself.
    if (std::exchange(after_reset_, AfterReset::AskedForKey) == AfterReset::AwaitsKey) {
        session_->request_keyframe(display_);
    }
}

void VideoHandler::record_screen(bool start) {
    recorder_.reset();
    if (!start) return;
    recorder_.emplace(prask::RecorderContext{
        .tx = nullptr,
        .id = session_->get_id(),
        .dir = video_save_directory(),
        .display = static_cast<std::size_t>(display_),
        .camera = session_->is_view_camera(),
    });
}

}  // namespace kelvoran::client
