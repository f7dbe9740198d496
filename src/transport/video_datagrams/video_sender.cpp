#include "transport/video_datagrams/video_sender.h"

#include "base/message.h"
#include "prask/codec_format.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/wire.h"

namespace kelvoran::relay_quic {
namespace {

namespace crypto = vadro_common::crypto;

/// With the headers of the relay and of QUIC, this fits the smallest path that QUIC allows.
constexpr std::size_t MAX_SHARD_DATAGRAM = 1100;

constexpr std::uint8_t BASE_PARITY_PERCENT = 20;
constexpr std::uint32_t MAX_EXTRA_PARITY_PERCENT = 30;
/// Parity grows twice as fast as the loss.
constexpr std::uint32_t LOSS_PERMILLE_PER_PARITY_PERCENT = 5;

constexpr std::uint32_t HEAVY_LOSS_PERMILLE = 500;
constexpr auto PAUSE = 10s;
/// By then the last frame's datagrams have arrived, or never will.
constexpr auto TAIL_DELAY = 50ms;

std::uint16_t shard_size_for(std::size_t max_payload) {
    const std::size_t datagram = std::clamp(max_payload, fec::HEADER_SIZE + 1, MAX_SHARD_DATAGRAM);
    return static_cast<std::uint16_t>(datagram - fec::HEADER_SIZE);
}

}  // namespace

VideoSender::VideoSender(Roads roads, std::size_t max_datagram_payload, Instant now)
    : roads_(std::move(roads)),
      sealer_(crypto::random<crypto::Key>()),
      protection_{.shard_size = shard_size_for(max_datagram_payload), .parity_percent = BASE_PARITY_PERCENT},
      sent_(now) {}

void VideoSender::send(const vadro::Message& frame, Instant now) {
    if (!std::exchange(key_sent_, true)) {
        send_key();
        return roads_.stream(frame);
    }
    const fec::FrameNumber number = next_number_++;
    const bool needs_stream = stamped_ || now < paused_until_ || prask::contains_key_frame(frame.video_frame());
    // The stream frames before it may still be on their way; the marker, behind them, tells the controller that it
    // has them all once it has come, so that this frame waits for them and no longer.
    if (!needs_stream && std::exchange(after_stream_, false)) send_tail(number);
    if (needs_stream || !send_as_datagrams(frame, number, now)) send_stamped(frame, number);
}

std::uint32_t VideoSender::on_report(const vadro::VideoDatagramReport& report, Instant now) {
    if (report.packets() != 0) adapt_to_loss(report.loss_permille(), now);
    // The index is the number of the frame that the controller expects next, plus one; 0 is none.
    if (stamped_ && report.next_index() != 0 && fec::is_after(report.next_index() - 1, *stamped_)) stamped_.reset();
    send_tail_if_due(now);
    return sent_.take_kbps(now);
}

void VideoSender::send_key() {
    vadro::Message message;
    Bytes& key = *message.mutable_misc()->mutable_video_datagram_key();
    key = crypto::view(sealer_.key());
    roads_.stream(message);
    crypto::wipe(key);
    LOG_INFO("video as QUIC datagrams from the next frame");
}

bool VideoSender::send_as_datagrams(const vadro::Message& frame, fec::FrameNumber number, Instant now) {
    const Bytes plain = vadro_common::write_to_bytes(frame);
    LOG_TRACE("datagram frame {}: {} bytes, keyframe {}", number, plain.size(), false);
    const auto shards = fec::cut_frame(number, sealer_.seal(number, plain), protection_);
    if (shards.empty()) return false;
    for (const Bytes& shard : shards) {
        if (!roads_.datagram(shard)) break;
        sent_.add(shard.size());
    }
    unannounced_ = Sent{.number = number, .at = now};
    return true;
}

void VideoSender::send_stamped(vadro::Message frame, fec::FrameNumber number) {
    LOG_TRACE("frame {} on the stream", number);
    // Only the frame that took video to the stream holds it there: the frames after it follow it in order, and a
    // screen that never rests would otherwise keep video on the stream for good.
    if (!stamped_) stamped_ = number;
    after_stream_ = true;
    frame.mutable_video_frame()->set_datagram_index(number + 1);
    roads_.stream(frame);
}

void VideoSender::adapt_to_loss(std::uint32_t permille, Instant now) {
    const auto extra = std::min(permille / LOSS_PERMILLE_PER_PARITY_PERCENT, MAX_EXTRA_PARITY_PERCENT);
    protection_.parity_percent = static_cast<std::uint8_t>(BASE_PARITY_PERCENT + extra);
    if (permille <= HEAVY_LOSS_PERMILLE) return;
    LOG_THROTTLED(INFO, PAUSE, "video datagrams lose {}‰, more than parity rebuilds; video goes on the stream for {}s",
                  permille, PAUSE.count());
    paused_until_ = now + PAUSE;
}

// While the screen is still, no later frame would show the controller that the last one is lost.
void VideoSender::send_tail_if_due(Instant now) {
    if (!unannounced_ || now - unannounced_->at < TAIL_DELAY) return;
    send_tail(unannounced_->number + 1);
    unannounced_.reset();
}

void VideoSender::send_tail(fec::FrameNumber next) {
    vadro::Message message;
    message.mutable_misc()->set_video_datagram_tail(next);
    roads_.stream(message);
}

}  // namespace kelvoran::relay_quic
