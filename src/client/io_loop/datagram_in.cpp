#include "client/io_loop/datagram_in.h"

#include "base/message.h"
#include "transport/relay/relay_quic.h"
#include "vadro_common/config/config.h"

namespace kelvoran::client {
namespace {

using vadro_common::config::Config;
namespace keys = vadro_common::config::keys;

/// So that a flood which completes no frame can't keep the loop from its other work.
constexpr int DATAGRAMS_PER_TURN = 256;

}  // namespace

std::optional<DatagramIn> DatagramIn::on(PeerLink& link, VideoDisplays& video) {
    auto datagrams = relay_quic::datagrams_of(link.stream());
    if (!datagrams || Config::get_option(keys::VIDEO_DATAGRAMS) == "N") return std::nullopt;
    const Duration period = relay_quic::report_period(Config::get_option(keys::VIDEO_DATAGRAM_REPORT_MS));
    return DatagramIn(link, video, std::move(*datagrams), period);
}

DatagramIn::DatagramIn(PeerLink& link, VideoDisplays& video, quic::Datagrams datagrams, Duration report_period)
    : link_(&link), video_(&video), datagrams_(std::move(datagrams)), report_timer_(report_period) {}

void DatagramIn::request() {
    link_->send(relay_quic::request_message());
}

void DatagramIn::on_tail(std::uint32_t next) {
    if (receiver_.sent_before(next)) video_->on_video_lost();
    take_released();
}

bool DatagramIn::admit(const vadro::VideoFrame& frame) {
    using Place = relay_quic::VideoReceiver::Place;
    const Place place = receiver_.on_stream_frame(frame.datagram_index());
    if (place == Place::AfterLoss) video_->on_video_lost();
    take_released();
    return place != Place::Stale;
}

// They go after the frame on the stream that lets them, which the caller handles first.
void DatagramIn::take_released() {
    auto batch = receiver_.take_released();
    if (batch.lost) video_->on_video_lost();
    std::ranges::move(batch.frames, std::back_inserter(released_));
}

std::optional<DatagramIn::Frames> DatagramIn::take() {
    if (const auto now = report_timer_.take()) report(*now);
    if (!released_.empty()) return std::exchange(released_, {});
    for (int count = 0; count < DATAGRAMS_PER_TURN; ++count) {
        const auto datagram = datagrams_.take();
        if (!datagram) break;
        link_->count_data(datagram->size());
        auto batch = receiver_.on_datagram(*datagram);
        if (batch.lost) video_->on_video_lost();
        if (!batch.frames.empty()) return std::move(batch.frames);
    }
    return std::nullopt;
}

void DatagramIn::watch(const rt::Waker& waker) {
    if (!released_.empty()) return waker.wake();
    datagrams_.watch(waker);
    report_timer_.watch(waker);
}

void DatagramIn::report(Instant now) {
    vadro::Message message;
    auto& report = *message.mutable_misc()->mutable_video_datagram_report();
    report = receiver_.report(now);
    for (auto& anchors : video_->decoded_anchors()) *report.add_decoded() = std::move(anchors);
    if (report_filter_.should_send(report, now)) link_->send(message);
}

}  // namespace kelvoran::client
