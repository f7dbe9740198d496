#include "server/connection/media/datagram_out.h"

#include "server/video/qos/video_qos.h"
#include "transport/relay/relay_quic.h"

namespace kelvoran::server {

void DatagramOut::on_request() {
    const auto datagrams = relay_quic::datagrams_of(context_.link.stream());
    const auto max_payload = datagrams ? datagrams->max_payload() : std::nullopt;
    if (sender_ || !max_payload) return;

    relay_quic::VideoSender::Roads roads{
        .stream = [&context = context_](const vadro::Message& message) { context.send(message); },
        .datagram = [road = *datagrams](ByteView shard) { return road.send(shard); }};
    sender_.emplace(std::move(roads), *max_payload, Clock::now());
    lossy_.emplace();
}

bool DatagramOut::send(const vadro::Message& message) {
    if (!sender_ || !message.has_video_frame()) return false;
    sender_->send(message, Clock::now());
    return true;
}

void DatagramOut::on_report(const vadro::VideoDatagramReport& report) {
    const std::uint32_t sent_kbps = sender_->on_report(report, Clock::now());
    if (report.packets() == 0) return;
    video_qos().lock()->user_transport_report(context_.id(), report.loss_permille(), report.kbps(), sent_kbps);
}

}  // namespace kelvoran::server
