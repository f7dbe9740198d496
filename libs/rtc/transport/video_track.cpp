#include "rtc/transport/video_track.h"

#include <algorithm>

namespace rtc {
namespace {

constexpr Duration NACK_INTERVAL = 20ms;

}  // namespace

VideoTrack::VideoTrack(VideoSection local, VideoSection remote, SrtpSession srtp, Handlers handlers)
    : local_(std::move(local)), remote_(std::move(remote)), handlers_(std::move(handlers)), srtp_(std::move(srtp)) {}

void VideoTrack::send(VideoPayloads frame) {
    RtpPacket packet{
        .payload_type = local_.formats.front().payload_type, .timestamp = frame.timestamp, .ssrc = local_.source->ssrc};
    if (!local_.extensions.empty()) packet.extensions = {{local_.extensions.front().id, std::move(frame.extension)}};

    for (Bytes& payload : frame.payloads) {
        packet.marker = &payload == &frame.payloads.back();
        packet.sequence = next_sequence_++;
        packet.payload = std::move(payload);
        Bytes datagram = write_rtp(packet, SrtpSession::TRAILER_ROOM);
        packet.extensions.clear();
        if (!srtp_.protect(datagram)) continue;
        handlers_.send_datagram(datagram);
        history_.add(packet.sequence, std::move(datagram));
    }
}

bool VideoTrack::receive(ByteView datagram) {
    unprotected_ = datagram;
    if (!srtp_.unprotect(unprotected_)) return false;
    if (is_rtcp(unprotected_)) {
        resend(unprotected_);
    } else if (auto packet = parse_rtp(unprotected_); packet && receives(local_.direction)) {
        receive_media(std::move(*packet));
    }
    return true;
}

void VideoTrack::receive_media(RtpPacket packet) {
    if (!remote_ssrc_) {
        remote_ssrc_ = packet.ssrc;
        handlers_.on_event(describe(packet.payload_type));
    }
    if (packet.ssrc != remote_ssrc_) return;

    log_.add(packet.sequence);
    if (!log_.is_complete() && !nack_timer_.is_running()) ask_for_missing();
    handlers_.on_event(std::move(packet));
}

TrackStarted VideoTrack::describe(uint8_t payload_type) const {
    TrackStarted track;
    const auto format = std::ranges::find(remote_.formats, payload_type, &VideoFormat::payload_type);
    if (format != remote_.formats.end()) track.encoding = format->encoding;
    const auto extension = std::ranges::find(remote_.extensions, local_.extensions.front().uri, &HeaderExtension::uri);
    if (extension != remote_.extensions.end()) track.extension_id = extension->id;
    return track;
}

// The first request for a hole leaves at once: by the next tick a large frame would have pushed it out of the log.
void VideoTrack::ask_for_missing() {
    if (log_.is_complete()) return;
    Bytes nack = write_nack(feedback_ssrc_, *remote_ssrc_, log_.missing());
    if (srtp_.protect(nack)) handlers_.send_datagram(nack);
    nack_timer_.start(NACK_INTERVAL);
}

void VideoTrack::resend(ByteView rtcp) {
    if (!local_.source) return;
    for (const uint16_t sequence : parse_nacks(rtcp, local_.source->ssrc)) {
        if (const Bytes* datagram = history_.find(sequence)) handlers_.send_datagram(*datagram);
    }
}

}  // namespace rtc
