#include "rtc/transport/connection.h"

namespace rtc {
namespace {

constexpr Duration WATCHDOG_PERIOD = 250ms;
constexpr Duration LINGER = 1s;
constexpr size_t MAX_EARLY_DATAGRAMS = 8;

// The first byte tells the protocols apart (RFC 7983).

bool is_dtls(uint8_t first) {
    return first >= 20 && first <= 63;
}

bool is_srtp(uint8_t first) {
    return first >= 128 && first <= 191;
}

}  // namespace

Connection::Connection(Config config, Description local, Certificate certificate, rt::Sender<Event> events)
    : config_(std::move(config)),
      local_(std::move(local)),
      certificate_(std::move(certificate)),
      events_(std::move(events)) {}

std::shared_ptr<Connection> Connection::start(Config config, Description local, Certificate certificate,
                                              rt::Sender<Event> events) {
    std::shared_ptr<Connection> self(
        new Connection(std::move(config), std::move(local), std::move(certificate), std::move(events)));
    self->post([self] { self->build_layers(); });
    rt::spawn([self]() -> Task<> {
        self->post([self, servers = co_await resolve_servers(self->config_.ice)] {
            if (auto gathering = self->layers_->ice->gather(servers); !gathering) self->end(std::move(gathering));
        });
    });
    return self;
}

void Connection::post(rt::Work action) {
    io::post([self = shared_from_this(), action = std::move(action)]() mutable {
        if (!self->ended_) action();
    });
}

std::function<void()> Connection::attend() {
    return [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->post([self] { self->layers_->channels->pump(); });
    };
}

void Connection::connect_to(Description remote) {
    post([this, remote = std::move(remote)]() mutable {
        remote_ = std::move(remote);
        last_heard_ = Clock::now();
        set_state(State::Connecting);
        layers_->watchdog->start(WATCHDOG_PERIOD);
        layers_->ice->set_remote_credentials(remote_->ice);
        for (const Candidate& candidate : remote_->candidates) layers_->ice->add_remote_candidate(candidate);
    });
}

void Connection::add_remote_candidate(Candidate candidate) {
    post([this, candidate = std::move(candidate)] { layers_->ice->add_remote_candidate(candidate); });
}

std::shared_ptr<DataChannel> Connection::open_channel(std::string label) {
    auto channel = std::make_shared<DataChannel>(std::move(label), true, attend());
    io::post([self = shared_from_this(), channel] {
        self->ended_ ? channel->close() : self->layers_->channels->open(channel);
    });
    return channel;
}

void Connection::send_video(VideoPayloads frame) {
    post([this, frame = std::move(frame)]() mutable {
        if (layers_->video) layers_->video->send(std::move(frame));
    });
}

void Connection::close(rt::Work done) {
    io::post([self = shared_from_this(), done = std::move(done)]() mutable {
        if (!self->layers_) return done();
        self->after_release_.push_back(std::move(done));
        self->begin_close();
    });
}

void Connection::build_layers() {
    layers_ = std::make_unique<Layers>();
    // The watchdog's hold on the connection is what keeps it alive through a close that outlasts its owner.
    layers_->watchdog.emplace([self = shared_from_this()] { self->watch_silence(); });

    const IceRole role = local_.setup == DtlsSetup::Either ? IceRole::Controlling : IceRole::Controlled;
    layers_->ice.emplace(role, config_.ice.relay_only, local_.ice,
                         IceAgent::Handlers{
                             .on_candidate =
                                 [this](Candidate candidate) {
                                     local_candidates_.lock()->push_back(candidate);
                                     events_.send(std::move(candidate));
                                 },
                             .on_gathering_done =
                                 [this] {
                                     gathered_.set();
                                     events_.send(GatheringDone{});
                                 },
                             .on_selected = [this](CandidatePair pair) { on_selected(std::move(pair)); },
                             .on_datagram = [this](ByteView datagram) { on_datagram(datagram); },
                         });

    layers_->channels.emplace(ChannelSet::Handlers{
        .send_packet = [layers = layers_.get()](ByteView packet) { layers->dtls->send(packet); },
        .attend = attend(),
        .on_open = [this](std::shared_ptr<DataChannel> channel) { events_.send(ChannelOpened{std::move(channel)}); },
        .on_end = [this](Result<> result) { end(std::move(result)); },
    });
}

void Connection::on_selected(CandidatePair pair) {
    LOG_DEBUG("Selected ICE pair {}", pair.to_string());
    selected_pair_.replace(std::move(pair));
    post([this] { start_dtls(); });
}

DtlsRole Connection::dtls_role() const {
    const bool active = local_.setup == DtlsSetup::Active || remote_->setup == DtlsSetup::Passive;
    return active ? DtlsRole::Client : DtlsRole::Server;
}

void Connection::start_dtls() {
    if (layers_->dtls || !remote_) return;
    DtlsSession& dtls = layers_->dtls.emplace(
        dtls_role(), remote_->fingerprint,
        DtlsSession::Handlers{
            .send_datagram = [layers = layers_.get()](ByteView datagram) { layers->ice->send(datagram); },
            .on_connected =
                [this] {
                    if (auto started = start_upper_layers(); !started) end(std::move(started));
                },
            .on_data =
                [this](ByteView packet) {
                    heard_from_peer();
                    layers_->channels->receive_packet(packet);
                },
            .on_end = [this](Result<> result) { end(std::move(result)); },
        });
    if (auto started = dtls.start(certificate_); !started) return end(std::move(started));
    for (const Bytes& datagram : std::exchange(early_datagrams_, {})) on_datagram(datagram);
}

void Connection::on_datagram(ByteView datagram) {
    if (ended_ || datagram.empty()) return;
    if (is_srtp(datagram[0])) {
        if (layers_->video && layers_->video->receive(datagram)) heard_from_peer();
    } else if (is_dtls(datagram[0]) && layers_->dtls) {
        layers_->dtls->receive(datagram);
    } else if (is_dtls(datagram[0]) && early_datagrams_.size() < MAX_EARLY_DATAGRAMS) {
        early_datagrams_.emplace_back(datagram);
    }
}

Result<> Connection::start_upper_layers() {
    if (local_.video && remote_->video && local_.video->direction != Direction::Inactive) {
        SrtpSession srtp = TRY(SrtpSession::create(TRY(layers_->dtls->export_srtp_keys())));
        layers_->video.emplace(*local_.video, *remote_->video, std::move(srtp),
                               VideoTrack::Handlers{
                                   .send_datagram = [this](ByteView datagram) { layers_->ice->send(datagram); },
                                   .on_event = [this](Event event) { events_.send(std::move(event)); },
                               });
    }
    const auto parity = dtls_role() == DtlsRole::Client ? ChannelSet::Parity::Even : ChannelSet::Parity::Odd;
    TRY(layers_->channels->connect(parity, remote_->data.sctp_port));
    heard_from_peer();
    return ok();
}

// Only what is authenticated counts, so nobody else can keep a dead connection alive.
void Connection::heard_from_peer() {
    last_heard_ = Clock::now();
    set_state(State::Connected);
}

void Connection::watch_silence() {
    const Instant now = Clock::now();
    if (linger_until_ && now >= *linger_until_) return end(ok());
    if (now - last_heard_ >= config_.patience.failed) return end(fail("the peer does not answer"));
    if (now - last_heard_ >= config_.patience.disconnected && state_ == State::Connected)
        set_state(State::Disconnected);

    // SCTP's own timers can make room, or end the association, without any packet arriving.
    layers_->channels->pump();
    layers_->watchdog->start(WATCHDOG_PERIOD);
}

void Connection::set_state(State state) {
    if (state_ == state || state_ == State::Failed || state_ == State::Closed) return;
    state_ = state;
    events_.send(state);
    if (state == State::Failed || state == State::Closed) events_ = {};
}

void Connection::begin_close() {
    if (ended_ || linger_until_) return;
    if (state_ != State::Connected || !layers_->channels->is_established()) return end(ok());
    linger_until_ = Clock::now() + LINGER;
    set_state(State::Closed);
    layers_->channels->shut_down();
}

// This is reached from within the layers' own callbacks, so they are destroyed a moment later.
void Connection::end(Result<> result) {
    if (std::exchange(ended_, true)) return;
    if (!result) LOG_DEBUG("Peer connection failed: {}", result.error());
    layers_->channels->finish(result);
    set_state(result ? State::Closed : State::Failed);
    gathered_.set();
    io::post([self = shared_from_this()] { self->release(); });
}

void Connection::release() {
    layers_.reset();
    for (rt::Work& done : std::exchange(after_release_, {})) done();
}

}  // namespace rtc
