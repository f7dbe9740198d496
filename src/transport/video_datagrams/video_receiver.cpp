#include "transport/video_datagrams/video_receiver.h"

#include "base/message.h"
#include "rt/text.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::relay_quic {
namespace {

constexpr auto DEFAULT_REPORT_PERIOD = 250ms;
constexpr auto MIN_REPORT_PERIOD = 50ms;
constexpr auto MAX_REPORT_PERIOD = 2000ms;
constexpr std::uint64_t MIN_LOSS_WINDOW = 64;

}  // namespace

vadro::Message request_message() {
    vadro::Message message;
    message.mutable_misc()->set_video_datagram_key("");
    return message;
}

Duration report_period(std::string_view option) {
    const std::chrono::milliseconds period(rt::parse<std::uint32_t>(option).value_or(0));
    return period >= MIN_REPORT_PERIOD && period <= MAX_REPORT_PERIOD ? period : DEFAULT_REPORT_PERIOD;
}

void VideoReceiver::set_key(ByteView key) {
    sealer_.reset();
    if (const auto valid = vadro_common::crypto::from_bytes<Sealer::Key>(key)) sealer_.emplace(*valid);
    unnumbered_frame_due_ = true;
    LOG_INFO("video datagram key received; frames come as QUIC datagrams");
}

VideoReceiver::Batch VideoReceiver::on_datagram(ByteView datagram) {
    received_.add(datagram.size());
    Batch batch;
    const auto open = [this](fec::FrameNumber number, ByteView sealed) {
        auto plain = this->open(number, sealed);
        if (plain) loss_.on_opened(number, sealed);
        return plain;
    };
    add(batch, reassembler_.push(datagram, open));
    if (const auto shard = fec::parse_shard(datagram)) loss_.on_shard(*shard, reassembler_.origin());
    pass_to_base();
    return batch;
}

VideoReceiver::Place VideoReceiver::on_stream_frame(std::uint32_t datagram_index) {
    unnumbered_frame_due_ = false;
    if (datagram_index == 0) return Place::InOrder;

    const auto base = reassembler_.base();
    if (base && !fec::is_after(datagram_index, *base)) return Place::Stale;
    // Before a frame has opened, the shards seen may tell of a loss, but can't make a frame from the host late.
    const auto seen = reassembler_.origin();
    reassembler_.rebase(datagram_index);
    // Until the stream tells where it ends, a datagram frame further on may build on frames still on their way.
    reassembler_.hold_ahead();
    add(released_, reassembler_.release());
    loss_.on_stream_frame(datagram_index - 1);
    pass_to_base();
    return seen && fec::is_after(datagram_index, *seen + 1) ? Place::AfterLoss : Place::InOrder;
}

bool VideoReceiver::sent_before(fec::FrameNumber next) {
    const auto base = reassembler_.base();
    bool lost = false;
    if (!base || fec::is_after(next, *base)) {
        const auto seen = reassembler_.origin();
        if (seen) reassembler_.rebase(next);
        lost = seen && fec::is_after(next, *seen);
    }
    // The marker comes on the stream behind every frame before `next`, so no frame need wait for one of those.
    add(released_, reassembler_.stop_holding());
    pass_to_base();
    return lost;
}

void VideoReceiver::add(Batch& batch, std::vector<fec::Event> events) const {
    for (fec::Event& event : events) {
        auto* const assembled = std::get_if<fec::Assembled>(&event);
        // A frame that has overtaken the one it builds on would decode to a wrong picture, and nobody would know.
        if (assembled && !unnumbered_frame_due_) {
            if (assembled->keyframe) LOG_TRACE("keyframe {} came as datagrams", assembled->number);
            batch.frames.push_back(std::move(assembled->bytes));
        } else {
            batch.lost = true;
        }
    }
}

void VideoReceiver::pass_to_base() {
    if (const auto base = reassembler_.base()) loss_.on_passed(*base);
}

vadro::VideoDatagramReport VideoReceiver::report(Instant now) {
    const auto counts = loss_.take();
    window_.received += counts.received;
    window_.expected += counts.expected;

    vadro::VideoDatagramReport report;
    if (window_.expected >= MIN_LOSS_WINDOW) {
        const auto [received, expected] = std::exchange(window_, {});
        report.set_packets(static_cast<std::uint32_t>(expected));
        report.set_loss_permille(static_cast<std::uint32_t>((expected - received) * 1000 / expected));
    }
    report.set_kbps(received_.take_kbps(now));
    if (const auto base = reassembler_.base()) report.set_next_index(*base + 1);
    LOG_TRACE("video datagrams: {} kbps, {}‰ lost of {} packets", report.kbps(), report.loss_permille(),
              report.packets());
    return report;
}

std::optional<Bytes> VideoReceiver::open(fec::FrameNumber number, ByteView sealed) const {
    auto plain = sealer_ ? sealer_->open(number, sealed) : std::nullopt;
    if (!plain) {
        LOG_THROTTLED(INFO, 1s, "video datagram frame {} could not be opened (key: {})", number, sealer_.has_value());
        return std::nullopt;
    }
    LOG_TRACE("datagram frame {} opened, {} bytes", number, plain->size());
    return plain;
}

}  // namespace kelvoran::relay_quic
