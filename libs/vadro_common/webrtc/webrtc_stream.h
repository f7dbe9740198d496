// A connection between two peers over one WebRTC data channel.
//
// The controller creates the offering side and the host the answering side. Their endpoints, and after them their ICE
// candidates, travel through the rendezvous server. Once connected, each end turns into a `Stream`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rt/channel.h"
#include "rt/prelude.h"
#include "rt/thread.h"
#include "rtc/candidate.h"

namespace vadro_common {
class Stream;
}

namespace vadro_common::webrtc {

class Session;

/// A handle: its copies share one connection, which closes when the last of them goes. Any thread may use it, and
/// nothing but `wait_connected` waits.
class WebRTCStream {
public:
    /// An empty `endpoint` makes the offering side; the peer's offer makes the answering side. An offer that is being
    /// answered already gives that connection again: see `is_repeat`. `timeout` bounds each send; zero is no limit.
    static Result<WebRTCStream> create(std::string_view endpoint, Duration timeout, bool relay_only);

    /// The connection under `stream`, or null if that is another kind of stream.
    static const WebRTCStream* of(const Stream& stream);

    /// The fingerprint in the offer. Both ends have the same, and their candidates travel under it.
    const std::string& key() const;

    /// This side's offer or answer: "webrtc://" and base64.
    const std::string& local_endpoint() const;

    /// An earlier `create` was given the same offer, and its caller is the one who serves the connection.
    bool is_repeat() const { return repeat_; }

    /// This side's candidates, as texts for the peer. Ends when gathering does, and at once for all but the first
    /// caller.
    rt::Receiver<std::string> take_local_candidates() const;

    /// Applies the peer's answer to the offering side.
    Result<> set_remote_endpoint(std::string_view endpoint) const;

    /// Needs the peer's endpoint first. An empty text does nothing.
    Result<> add_remote_ice_candidate(std::string_view text) const;

    /// Until the data channel is open. Zero is no limit.
    Task<Result<>> wait_connected(Duration limit) const;

    /// Succeeds once for a connection. Dropping the stream closes the connection, whatever handles are left.
    Result<Stream> into_stream() const;

    /// The fingerprint of this end's, or the peer's, certificate.
    Result<std::string> get_key_for_peer(bool local) const;

    std::optional<rtc::CandidatePair> selected_pair() const;

    /// Whether packets pass through a TURN server. Unknown until a pair is selected, unless nothing else is allowed.
    std::optional<bool> is_relayed() const;

    /// Grows with every fragment, so that a long message on a slow path doesn't look like silence.
    uint64_t received_bytes() const;

    /// Nothing has been heard from the peer for some seconds. It may yet come back.
    bool is_disconnected() const;

    /// Closes in the background, after a brief attempt to deliver what was sent. May be repeated.
    void close() const {
        close_then([] {});
    }

    /// Keeps `kept` alive until the close has finished.
    template <class Kept>
    void close_detached_with(Kept kept) const {
        close_then([kept = std::move(kept)] { (void)kept; });
    }

private:
    WebRTCStream(std::shared_ptr<Session> session, bool repeat) : session_(std::move(session)), repeat_(repeat) {}

    void close_then(rt::Work done) const;

    std::shared_ptr<Session> session_;
    bool repeat_;
};

/// Whether option "ice-servers" names a TURN server with credentials. A relay-only connection needs one.
bool has_turn_server();

/// Whether the peer that made this offer may use only relays. So is one whose offer can't be read.
bool is_relay_only_offer(std::string_view endpoint);

}  // namespace vadro_common::webrtc
