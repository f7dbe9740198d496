// What the handles of one `WebRTCStream` share: the peer connection, and what has become of it.
#pragma once

#include <atomic>
#include <memory>

#include "rt/notifier.h"
#include "rtc/peer_connection.h"
#include "vadro_common/net/polled_fd.h"
#include "vadro_common/webrtc/signalling.h"

namespace vadro_common::webrtc {

class Session {
public:
    struct Settings {
        Duration timeout{};
        bool relay_only = false;
    };

    /// The answering side if there is an offer, else the offering side.
    static Result<std::shared_ptr<Session>> start(const std::optional<SessionDescription>& offer, Settings settings);

    rtc::PeerConnection& peer() const { return *peer_; }
    const Settings& settings() const { return settings_; }
    const std::string& key() const { return key_; }
    const std::string& local_endpoint() const { return local_endpoint_; }
    rt::Receiver<std::string> take_local_candidates() { return local_candidates_.replace({}); }

    /// Set once the data channel has opened or the connection has ended.
    rt::Latch& settled() { return settled_; }
    /// Nothing while connecting, success while connected, and an error ever after.
    Attempt<> outcome() const;
    /// Null until it has opened. After the end it still holds what has not been read.
    std::shared_ptr<rtc::DataChannel> channel() const { return progress_.lock()->channel; }

    void close(rt::Work done);

    std::atomic<uint64_t> received_bytes = 0;
    std::atomic<bool> disconnected = false;
    /// A `Stream` has been made of it.
    std::atomic<bool> served = false;

private:
    struct Progress {
        std::shared_ptr<rtc::DataChannel> channel;
        std::optional<rtc::State> end;
    };

    static Task<> follow(std::weak_ptr<Session> weak, rt::Receiver<rtc::Event> events,
                         rt::Sender<std::string> candidates);
    void on_state(rtc::State state);
    void on_channel(const std::shared_ptr<rtc::DataChannel>& channel);
    void mark_ended(rtc::State state);

    Settings settings_;
    std::unique_ptr<rtc::PeerConnection> peer_;
    /// The channel that the offering side opens.
    std::shared_ptr<rtc::DataChannel> bootstrap_;
    std::string key_;
    std::string local_endpoint_;
    rt::Guarded<rt::Receiver<std::string>> local_candidates_;
    rt::Guarded<Progress> progress_;
    rt::Latch settled_;
};

}  // namespace vadro_common::webrtc
