// A WebRTC peer connection: data channels and at most one video track, bundled on one ICE and DTLS transport.
//
// It is negotiated once. Any thread may use it and no call waits, for the work is done on the library's own thread.
#pragma once

#include <memory>
#include <vector>

#include "rt/channel.h"
#include "rt/guarded.h"
#include "rt/thread.h"
#include "rtc/config.h"
#include "rtc/event.h"

namespace rtc {

class Connection;

/// One frame for the video track.
struct VideoPayloads {
    /// In ticks of `VIDEO_CLOCK_RATE`.
    uint32_t timestamp = 0;
    /// The value of the header extension on the first packet.
    Bytes extension;
    std::vector<Bytes> payloads;
};

class PeerConnection {
public:
    /// Makes a fresh certificate and starts gathering candidates.
    static Result<std::unique_ptr<PeerConnection>> offer(Config config, rt::Sender<Event> events);

    /// The same, and starts connecting.
    static Result<std::unique_ptr<PeerConnection>> answer(Config config, std::string_view offer,
                                                          rt::Sender<Event> events);

    PeerConnection(const PeerConnection&) = delete;
    ~PeerConnection() { close(); }

    /// The offer or the answer, with the candidates gathered so far.
    std::string local_description() const;

    /// Ends when there will be no more local candidates.
    Task<> gathered() const;

    Result<> accept_answer(std::string_view sdp);

    /// Takes the text of a candidate attribute. Needs the peer's description first.
    Result<> add_remote_candidate(std::string_view text);

    const std::string& local_fingerprint() const { return local_.fingerprint; }

    /// Nothing until the peer's description is known. Only the certificate with this fingerprint can connect.
    std::optional<std::string> remote_fingerprint() const { return remote_fingerprint_.copy(); }

    std::optional<CandidatePair> selected_pair() const;

    /// An ordered and reliable channel, opened in band as soon as the connection is up.
    std::shared_ptr<DataChannel> open_channel(std::string label);

    /// Whether this is the answering side and the offer can receive its video.
    bool sends_video() const { return local_.video && sends(local_.video->direction); }

    /// Sends at once, without pacing. The frame is dropped unless the connection is up.
    Result<> send_video(VideoPayloads frame);

    /// Tries briefly to deliver what the channels have queued, then lets go of the network and calls `done`. May be
    /// repeated.
    void close(rt::Work done = [] {});

private:
    PeerConnection(Description local, std::shared_ptr<Connection> connection);

    static Result<std::unique_ptr<PeerConnection>> create(Config config, const Description* offer,
                                                          rt::Sender<Event> events);
    Result<> connect_to(Description remote);

    const Description local_;
    const std::shared_ptr<Connection> connection_;
    rt::Guarded<std::optional<std::string>> remote_fingerprint_;
};

}  // namespace rtc
