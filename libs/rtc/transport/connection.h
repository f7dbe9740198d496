// The working half of a peer connection. It stacks the layers as they come up, and takes them down again:
//
//     data channels     video track
//         SCTP          RTP, NACK
//         DTLS  ------>    SRTP
//                 ICE
//
// Its public members may be called from any thread and only post work. The private ones run on the I/O thread.
#pragma once

#include <memory>

#include "rt/notifier.h"
#include "rtc/peer_connection.h"
#include "rtc/sctp/channel_set.h"
#include "rtc/transport/dtls_session.h"
#include "rtc/transport/ice_agent.h"
#include "rtc/transport/video_track.h"

namespace rtc {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    /// It lives until it has been closed, or has failed.
    static std::shared_ptr<Connection> start(Config config, Description local, Certificate certificate,
                                             rt::Sender<Event> events);

    void connect_to(Description remote);
    void add_remote_candidate(Candidate candidate);
    std::shared_ptr<DataChannel> open_channel(std::string label);
    void send_video(VideoPayloads frame);
    void close(rt::Work done);

    std::vector<Candidate> local_candidates() const { return local_candidates_.copy(); }
    std::optional<CandidatePair> selected_pair() const { return selected_pair_.copy(); }
    rt::Latch& gathered() { return gathered_; }

private:
    /// From the bottom up, so that each can still say goodbye through those below it.
    struct Layers {
        std::optional<IceAgent> ice;
        std::optional<DtlsSession> dtls;
        std::optional<VideoTrack> video;
        std::optional<ChannelSet> channels;
        std::optional<io::Timer> watchdog;
    };

    Connection(Config config, Description local, Certificate certificate, rt::Sender<Event> events);

    /// Runs `action` on the I/O thread, unless the connection has ended by then.
    void post(rt::Work action);
    std::function<void()> attend();

    void build_layers();
    void on_selected(CandidatePair pair);
    void start_dtls();
    void on_datagram(ByteView datagram);
    Result<> start_upper_layers();
    DtlsRole dtls_role() const;

    void heard_from_peer();
    void watch_silence();
    void set_state(State state);
    void begin_close();
    void end(Result<> result);
    void release();

    const Config config_;
    const Description local_;
    const Certificate certificate_;

    rt::Guarded<std::vector<Candidate>> local_candidates_;
    rt::Guarded<std::optional<CandidatePair>> selected_pair_;
    rt::Latch gathered_;

    rt::Sender<Event> events_;
    std::optional<Description> remote_;
    std::unique_ptr<Layers> layers_;
    /// The peer's handshake can begin before our own checks have succeeded.
    std::vector<Bytes> early_datagrams_;
    std::optional<State> state_;
    Instant last_heard_;
    /// Set while a close is still delivering.
    std::optional<Instant> linger_until_;
    bool ended_ = false;
    std::vector<rt::Work> after_release_;
};

}  // namespace rtc
