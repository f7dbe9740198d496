#include "transport/webrtc_video/viewer.h"

#include <atomic>

#include "base/message.h"
#include "rt/timer.h"
#include "transport/webrtc_video/assembler.h"
#include "transport/webrtc_video/negotiation.h"
#include "transport/webrtc_video/pieces.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/wire.h"

namespace kelvoran::webrtc_video {

struct ViewerShared {
    rt::Sender<Event> events;
    /// Null if it could not be made.
    std::unique_ptr<rtc::PeerConnection> peer;
    std::shared_ptr<rtc::DataChannel> channel;
    std::atomic<Duration> delay{100ms};
    std::atomic<bool> input_open = false;
    std::atomic<bool> media_arrived = false;

    void give_up(std::string reason) {
        input_open = false;
        events.send({Event::Failed{std::move(reason)}});
    }

    /// The first frame on a new path may have overtaken frames that it depends on, so it counts as a loss.
    void post_frame(Bytes bytes, bool first_on_its_path) {
        media_arrived = true;
        if (first_on_its_path) events.send({Event::Lost{}});
        events.send({Event::Frame{std::move(bytes)}});
    }
};

namespace {

constexpr size_t MAX_CHANNEL_MESSAGE = 16 << 20;

/// Long enough for a NACK or two to be answered.
Duration stall_timeout(Duration delay) {
    return std::clamp<Duration>(2 * delay + 40ms, 60ms, 400ms);
}

Task<> read_channel(std::shared_ptr<ViewerShared> shared) {
    PieceReader reader(MAX_CHANNEL_MESSAGE);
    for (bool first = true; auto message = co_await reader.next(*shared->channel); first = false) {
        if (first) LOG_INFO("WebRTC video: first frame on the DataChannel");
        shared->post_frame(std::move(*message), first);
    }
}

/// Follows the peer connection from the offer to its end, and reads its track.
class Follower {
public:
    explicit Follower(std::shared_ptr<ViewerShared> shared) : shared_(std::move(shared)) {}

    Task<> run(rt::Receiver<rtc::Event> events) {
        post_offer(co_await describe(*shared_->peer));
        const rt::Job<> channel_reader(read_channel(shared_));
        rt::Deadline connect_deadline(began_ + CONNECT_LIMIT);

        while (running_) {
            rt::Deadline stall = stall_deadline();
            co_await rt::select(
                rt::on(events, [this](std::optional<rtc::Event> event) { on_event(std::move(event)); }),
                // Packets that are waiting their turn may well close the hole.
                rt::on(stall, [this] { post(assembler_->give_up(Clock::now())); }).when(events.size() == 0),
                rt::on(connect_deadline, [this] { check_connected(); }));
        }
    }

private:
    int64_t age() const { return rt::to_millis(Clock::now() - began_); }

    void post_offer(std::string sdp) {
        LOG_INFO("WebRTC video: offer ready in {} ms", age());
        auto message = std::make_shared<vadro::Message>();
        message->mutable_misc()->set_webrtc_offer(std::move(sdp));
        shared_->events.send({Event::Send{std::move(message)}});
    }

    void on_event(std::optional<rtc::Event> event) {
        if (!event) return give_up("the track ended");
        std::visit(
            Overloaded{[this](rtc::State state) { on_state(state); },
                       [this](rtc::ChannelOpened& opened) { on_channel(*opened.channel); },
                       [this](rtc::TrackStarted& track) { on_track(track); },
                       [this](rtc::RtpPacket& packet) { post(assembler_->push(std::move(packet), Clock::now())); },
                       [](auto& /*gathering*/) {}},
            *event);
    }

    void on_state(rtc::State state) {
        LOG_INFO("WebRTC video (viewer): {} {} ms after the offer began", rtc::name_of(state), age());
        connected_ = state == rtc::State::Connected;
        if (ends_video(state)) give_up(fmt::format("connection {}", rtc::name_of(state)));
    }

    void check_connected() {
        if (!connected_) give_up(fmt::format("not connected in {}s", CONNECT_LIMIT.count()));
    }

    void on_channel(rtc::DataChannel& channel) {
        if (&channel != shared_->channel.get()) return channel.close();
        shared_->input_open = true;
        LOG_INFO("WebRTC video: DataChannel open; input goes on it");
    }

    // The host goes on sending to a track that nobody reads, so the picture would freeze unless we gave up.
    void on_track(const rtc::TrackStarted& track) {
        const auto codec = codec_named(track.encoding);
        if (!codec) {
            LOG_WARN("WebRTC video: a track in video/{}, which this side does not read", track.encoding);
            return give_up_on_track("the track's codec is not supported");
        }
        if (!track.extension_id) {
            LOG_WARN("WebRTC video: the track has no frame meta extension");
            return give_up_on_track("the track has no frame meta extension");
        }
        LOG_INFO("WebRTC video: {} track {} ms after the offer began", info_of(*codec).name, age());
        assembler_.emplace(*codec, *track.extension_id);
    }

    rt::Deadline stall_deadline() const {
        const auto since = assembler_ ? assembler_->stall_since() : std::nullopt;
        return since ? rt::Deadline(*since + stall_timeout(shared_->delay)) : rt::Deadline();
    }

    void post(Assembler::Outcomes outcomes) {
        for (Assembler::Outcome& frame : outcomes) {
            if (!frame) {
                LOG_THROTTLED(INFO, 1s, "WebRTC video: a frame lost on the track");
                shared_->events.send({Event::Lost{}});
                continue;
            }
            if (first_frame_) LOG_INFO("WebRTC video: first frame on the track {} ms after the offer began", age());
            shared_->post_frame(std::move(*frame), std::exchange(first_frame_, false));
        }
    }

    void give_up_on_track(std::string reason) {
        // Frames have been sent this way, and the picture lacks them.
        shared_->media_arrived = true;
        give_up(std::move(reason));
    }

    void give_up(std::string reason) {
        running_ = false;
        shared_->give_up(std::move(reason));
    }

    const std::shared_ptr<ViewerShared> shared_;
    const Instant began_ = Clock::now();
    std::optional<Assembler> assembler_;
    bool running_ = true;
    bool connected_ = false;
    bool first_frame_ = true;
};

Task<> follow(std::shared_ptr<ViewerShared> shared, rt::Receiver<rtc::Event> events) {
    Follower follower(std::move(shared));
    co_await follower.run(std::move(events));
}

Result<> accept_answer(rtc::PeerConnection* peer, std::string_view sdp) {
    if (!peer) return fail("an answer before the offer");
    const auto checked = checked_sdp(sdp);
    if (!checked) return fail("the answer is too large");
    return peer->accept_answer(*checked);
}

}  // namespace

Viewer Viewer::start() {
    auto events = rt::unbounded_channel<Event>();
    Viewer viewer;
    viewer.events_ = std::move(events.receiver);
    viewer.shared_ = std::make_shared<ViewerShared>(std::move(events.sender));

    std::vector<rtc::VideoFormat> formats;
    for (const CodecInfo& info : all_codecs()) formats.push_back(capability(info.codec));
    auto peer_events = rt::unbounded_channel<rtc::Event>();
    auto peer = rtc::PeerConnection::offer(peer_config(std::move(formats)), std::move(peer_events.sender));
    if (!peer) {
        viewer.shared_->give_up(peer.error().message());
        return viewer;
    }

    viewer.shared_->peer = std::move(*peer);
    viewer.shared_->channel = viewer.shared_->peer->open_channel("zq");
    viewer.task_ = rt::Job<>(follow(viewer.shared_, std::move(peer_events.receiver)));
    return viewer;
}

void Viewer::on_answer(std::string_view sdp) {
    if (sdp.empty()) return shared_->give_up("the controlled side refused");
    if (const auto accepted = accept_answer(shared_->peer.get(), sdp); !accepted) {
        shared_->give_up(fmt::format("bad answer: {}", accepted.error()));
    }
}

void Viewer::set_delay(Duration delay) {
    shared_->delay = delay;
}

bool Viewer::send_input(const vadro::Message& message) {
    if (!shared_->input_open || !is_input(message)) return false;
    const auto sent = dc_send(*shared_->channel, vadro_common::write_to_bytes(message));
    if (!sent) LOG_THROTTLED(WARN, 1s, "WebRTC video: input on the DataChannel failed: {}", sent.error());
    return sent.has_value();
}

bool Viewer::media_arrived() const {
    return shared_->media_arrived;
}

}  // namespace kelvoran::webrtc_video
