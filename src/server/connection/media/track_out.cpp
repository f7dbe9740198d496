#include "server/connection/media/track_out.h"

#include "prask/encode/encoder.h"

namespace kelvoran::server {

void TrackOut::on_offer(std::string_view offer) {
    if (host_) return close();
    const auto codec = webrtc_video::codec_named(prask::to_string(prask::Encoder::negotiated_codec()));
    host_ = webrtc_video::Host::start(offer, codec);
}

bool TrackOut::send(const vadro::Message& message) {
    if (!host_ || !host_->send(message)) return false;
    if (host_->uses_track() && !lossy_) lossy_.emplace();
    return true;
}

void TrackOut::close() {
    if (host_) host_->close();
    lossy_.reset();
}

void TrackOut::watch(const rt::Waker& waker) {
    if (host_) host_->watch(waker);
}

}  // namespace kelvoran::server
