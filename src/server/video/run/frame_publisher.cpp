#include "server/video/run/frame_publisher.h"

#include <atomic>

#include "base/message.h"
#include "prask/latency_stats.h"
#include "server/video/frame_fetch.h"
#include "server/video/video_anchors.h"

namespace kelvoran::server::video_service {
namespace {

constexpr unsigned MAX_FAILURES = 3;

/// By this error an encoder asks to be given up at once.
constexpr std::string_view ENCODE_NEED_SWITCH = "ENCODE_NEED_SWITCH";

/// Counts the frames of all displays.
std::atomic<std::uint64_t> FRAME_SERIAL = 0;

}  // namespace

Result<> FramePublisher::admit_newcomers() const {
    return service_.snapshot([this](ServiceSwap&) -> Result<> {
        if (!encoded_) return ok();
        LOG_INFO("switch due to new subscriber");
        return start_over(SWITCH);
    });
}

Result<FrameOutcome> FramePublisher::handle_one_frame(const prask::EncodeInput& input) {
    const bool first = !std::exchange(attempted_, true);
    const Instant start = Clock::now();
    const std::int64_t host_time_ms = rt::unix_millis();

    prepare_anchors();
    auto frame = encode(input);
    if (!frame) return on_encode_failure(frame.error(), first);
    failures_ = 0;

    video_anchors::record(service_.name(), encoder(), *frame);
    frame->set_host_time_ms(host_time_ms);
    frame->set_host_latency_us(prask::saturating_micros(Clock::now() - start));
    return publish(std::move(*frame));
}

Result<> FramePublisher::send_refresh(const prask::EncodeInput& input) {
    auto frame = TRY(encode(input));
    // While recording, a key frame may fall due at any time, and it overwrites the pictures that the anchors name.
    if (prask::contains_key_frame(frame)) video_anchors::record(service_.name(), encoder(), frame);
    publish(std::move(frame));
    return ok();
}

void FramePublisher::prepare_anchors() const {
    using enum video_anchors::Anchors::Fallback;
    switch (video_anchors::prepare(service_.name(), encoder())) {
        case Keyframe: service_.set_option(OPTION_KEYFRAME, "1"); break;
        case RestartWithLtr: service_.set_option(OPTION_REFRESH, "1"); break;
        case None: break;
    }
}

Result<vadro::VideoFrame> FramePublisher::encode(const prask::EncodeInput& input) {
    // Rate control works from the time between frames, which therefore must not be zero.
    last_ms_ = std::max(last_ms_ + 1, rt::to_millis(Clock::now() - start_));
    auto frame = encoder().encode_to_message(input, last_ms_);
    encoded_ = encoded_ || frame;
    return frame;
}

Result<FrameOutcome> FramePublisher::on_encode_failure(const Error& error, bool first) {
    const bool dropped = prask::is_no_output(error);
    if (dropped && encoder().is_hardware()) {
        LOG_TRACE("the encoder skipped a frame");
        return FrameOutcome::Dropped;
    }
    ++failures_;
    LOG_ERROR("encode fail: {}, times: {}", error, failures_);
    if ((first && encoder().immediate_output()) || failures_ >= MAX_FAILURES) {
        failures_ = 0;
        if (encoder().is_hardware()) {
            encoder().disable();
            LOG_ERROR("switch due to encoding fails, first frame: {}, error: {}", first, error);
            return start_over(SWITCH);
        }
    }
    if (error.message() == ENCODE_NEED_SWITCH) {
        encoder().disable();
        LOG_ERROR("switch due to encoder need switch");
        return start_over(SWITCH);
    }
    return dropped ? FrameOutcome::Dropped : FrameOutcome::Failed;
}

FrameOutcome FramePublisher::publish(vadro::VideoFrame frame) {
    shown_ = ++FRAME_SERIAL;
    frame.set_serial(*shown_);
    frame.set_display(static_cast<std::int32_t>(display_));
    vadro::Message message;
    *message.mutable_video_frame() = std::move(frame);
    if (setup_.recorder) setup_.recorder->write_message(message, setup_.cfg.size.width, setup_.cfg.size.height);

    frame_fetches().expect(display_);
    const ConnIds receivers = service_.send_video_frame(std::move(message));
    frame_fetches().set_send(display_, receivers);
    return receivers.empty() ? FrameOutcome::Unseen : FrameOutcome::Sent;
}

}  // namespace kelvoran::server::video_service
