#include "transport/webrtc_video/host.h"

#include <atomic>

#include "base/message.h"
#include "rt/timer.h"
#include "transport/webrtc_video/negotiation.h"
#include "transport/webrtc_video/pieces.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/wire.h"

namespace kelvoran::webrtc_video {

struct HostShared {
    rt::Sender<HostEvent> events;
    /// Null if the offer was declined.
    std::unique_ptr<rtc::PeerConnection> peer;
    /// The first that the viewer opened.
    rt::Guarded<std::shared_ptr<rtc::DataChannel>> channel;
    std::atomic<bool> ready = false;

    void post_answer(std::string sdp) const {
        auto message = std::make_shared<vadro::Message>();
        message->mutable_misc()->set_webrtc_answer(std::move(sdp));
        events.send({HostEvent::Send{std::move(message)}});
    }
};

namespace {

constexpr size_t MAX_INPUT_MESSAGE = 65536;
constexpr size_t MAX_PAYLOAD_SIZE = 1200;
constexpr uint32_t TICKS_PER_MILLISECOND = rtc::VIDEO_CLOCK_RATE / 1000;

Result<std::unique_ptr<rtc::PeerConnection>> answer(std::string_view offer, std::optional<Codec> codec,
                                                    rt::Sender<rtc::Event> events) {
    const auto checked = checked_sdp(offer);
    if (!checked) return fail("the offer is too large");
    std::vector<rtc::VideoFormat> formats;
    if (codec) formats.push_back(capability(*codec));
    return rtc::PeerConnection::answer(peer_config(std::move(formats)), *checked, std::move(events));
}

Task<> read_input(std::shared_ptr<rtc::DataChannel> channel, rt::Sender<HostEvent> events) {
    PieceReader reader(MAX_INPUT_MESSAGE);
    while (const auto bytes = co_await reader.next(*channel)) {
        auto message = std::make_shared<vadro::Message>();
        if (vadro_common::merge_from_bytes(*bytes, *message) && is_input(*message)) {
            events.send({HostEvent::Input{std::move(message)}});
        } else {
            LOG_THROTTLED(WARN, 1s, "WebRTC video: dropped a DataChannel message that is not input");
        }
    }
}

/// Follows the peer connection from the answer to its end.
Task<> follow(std::shared_ptr<HostShared> shared, rt::Receiver<rtc::Event> events, std::string_view track_name) {
    auto connect_deadline = rt::Deadline::after(CONNECT_LIMIT);
    shared->post_answer(co_await describe(*shared->peer));
    LOG_INFO("WebRTC video: answered, track {}", track_name);

    rt::JobSet<> input_readers;
    const auto on_event = [&](std::optional<rtc::Event> event) {
        if (!event) return false;
        if (const auto* const state = std::get_if<rtc::State>(&*event)) {
            LOG_INFO("WebRTC video (controlled side): {}", rtc::name_of(*state));
            shared->ready = *state == rtc::State::Connected;
            return !ends_video(*state);
        }
        if (const auto* const opened = std::get_if<rtc::ChannelOpened>(&*event)) {
            if (const auto first = shared->channel.lock(); !*first) *first = opened->channel;
            input_readers.add(read_input(opened->channel, shared->events));
        }
        return true;
    };
    const auto on_deadline = [&] {
        if (!shared->ready) LOG_INFO("WebRTC video: not connected in {}s, given up", CONNECT_LIMIT.count());
        return shared->ready.load();
    };

    while (co_await rt::select(rt::on(events, on_event), rt::on(connect_deadline, on_deadline),
                               rt::on(input_readers, [] { return true; }))) {
    }
    // The readers end with their channels, and the last of the input may be a key's release.
    input_readers.detach();
    shared->events.send({HostEvent::Failed{}});
}

}  // namespace

std::optional<Host> Host::start(std::string_view offer, std::optional<Codec> codec) {
    if (offer.empty()) return std::nullopt;
    auto events = rt::unbounded_channel<HostEvent>();
    Host host;
    host.events_ = std::move(events.receiver);
    host.shared_ = std::make_shared<HostShared>(std::move(events.sender));

    auto peer_events = rt::unbounded_channel<rtc::Event>();
    auto peer = answer(offer, codec, std::move(peer_events.sender));
    if (!peer) {
        LOG_WARN("WebRTC video: no answer: {}", peer.error());
        host.shared_->post_answer("");
        host.shared_->events.send({HostEvent::Failed{}});
        return host;
    }

    if ((*peer)->sends_video()) host.codec_ = codec;
    host.shared_->peer = std::move(*peer);
    const std::string_view track_name = host.codec_ ? info_of(*host.codec_).name : "none";
    host.task_ = rt::Job<>(follow(host.shared_, std::move(peer_events.receiver), track_name));
    return host;
}

bool Host::send(const vadro::Message& message) {
    if (!message.has_video_frame() || closed_ || !shared_->ready) return false;
    if (fits_track(message.video_frame())) {
        const auto sent = send_on_track(message.video_frame());
        if (sent) return true;
        LOG_THROTTLED(WARN, 1s, "WebRTC video: a frame did not go on the track: {}", sent.error());
    }
    return send_on_channel(message);
}

bool Host::fits_track(const vadro::VideoFrame& frame) const {
    return codec_ && track_codec_of(frame) == codec_;
}

Result<> Host::send_on_track(vadro::VideoFrame frame) {
    const CodecInfo& codec = info_of(*codec_);
    if (!std::exchange(uses_track_, true)) LOG_INFO("WebRTC video: frames go on the {} track", codec.name);

    vadro::EncodedVideoFrame& picture = only_picture(frame);
    auto payloads = codec.packetize({picture.data(), picture.key(), picture_id_}, MAX_PAYLOAD_SIZE);
    if (payloads.empty()) return fail("it is empty or malformed");
    ++picture_id_;
    LOG_TRACE("track frame pts {}: {} packets sent at {}", picture.pts(), payloads.size(), rt::unix_millis());

    picture.clear_data();
    return shared_->peer->send_video({.timestamp = static_cast<uint32_t>(picture.pts()) * TICKS_PER_MILLISECOND,
                                      .extension = vadro_common::write_to_bytes(frame),
                                      .payloads = std::move(payloads)});
}

bool Host::send_on_channel(const vadro::Message& message) {
    const auto channel = shared_->channel.copy();
    if (!channel) return false;
    if (!std::exchange(channel_logged_, true)) {
        LOG_INFO("WebRTC video: frames the track cannot carry go on the DataChannel");
    }
    if (!dc_send(*channel, vadro_common::write_to_bytes(message))) return false;
    if (!channel->poll_writable()) congested_ = channel;
    return true;
}

void Host::close() {
    closed_ = true;
    uses_track_ = false;
    congested_ = nullptr;
    if (shared_->peer) shared_->peer->close();
}

std::optional<HostEvent> Host::take() {
    if (congested_ && congested_->poll_writable()) {
        congested_ = nullptr;
        return HostEvent{HostEvent::Relieved{}};
    }
    return events_.try_recv();
}

void Host::watch(const rt::Waker& waker) {
    if (congested_) congested_->watch_writable(waker);
    events_.watch(waker);
}

}  // namespace kelvoran::webrtc_video
