#include "rtc/peer_connection.h"

#include <algorithm>
#include <array>

#include "rt/text.h"
#include "rtc/transport/connection.h"
#include "rtc/transport/random.h"

namespace rtc {
namespace {

constexpr uint8_t OFFERED_EXTENSION_ID = 1;

Description describe_transport(const Certificate& certificate) {
    // Hexadecimal digits are ICE characters too. The password has the 128 bits that ICE asks for.
    return {.session_id = random<uint64_t>() >> 1,
            .ice = {.fragment = rt::to_hex(rt::byte_view(random<std::array<uint8_t, 4>>())),
                    .password = rt::to_hex(rt::byte_view(random<std::array<uint8_t, 16>>()))},
            .fingerprint = certificate.fingerprint()};
}

void make_offer(Description& offer, const std::optional<VideoConfig>& video) {
    offer.data.mid = video ? "1" : "0";
    if (!video) return;
    offer.video = {.mid = "0",
                   .direction = Direction::ReceiveOnly,
                   .formats = video->formats,
                   .extensions = {{OFFERED_EXTENSION_ID, video->extension_uri}}};
}

/// The offered form of `wanted`, preferring one with the very same parameters.
const VideoFormat* find_format(const VideoSection& offered, const VideoFormat& wanted) {
    const VideoFormat* found = nullptr;
    for (const VideoFormat& format : offered.formats) {
        if (!rt::equals_ignore_case(format.encoding, wanted.encoding)) continue;
        if (format.parameters == wanted.parameters) return &format;
        if (!found) found = &format;
    }
    return found;
}

/// A section without a track stays in the bundle, inactive, since it may be the one that carries the transport.
Result<VideoSection> answer_video(const VideoSection& offered, const std::optional<VideoConfig>& video) {
    if (offered.formats.empty()) return fail("SDP offers video without a format");
    const bool has_track = video && !video->formats.empty() && receives(offered.direction);
    const VideoFormat* const format = has_track ? find_format(offered, video->formats.front()) : nullptr;
    if (!format) return VideoSection{.mid = offered.mid, .formats = {offered.formats.front()}};

    VideoSection section{.mid = offered.mid,
                         .direction = Direction::SendOnly,
                         .formats = {*format},
                         .source = VideoSource{random<uint32_t>(), video->stream_id, video->track_id}};
    const auto extension = std::ranges::find(offered.extensions, video->extension_uri, &HeaderExtension::uri);
    if (extension != offered.extensions.end()) section.extensions = {*extension};
    return section;
}

Result<> make_answer(Description& answer, const Description& offer, const std::optional<VideoConfig>& video) {
    answer.setup = offer.setup == DtlsSetup::Active ? DtlsSetup::Passive : DtlsSetup::Active;
    answer.data = {.mid = offer.data.mid, .draft_syntax = offer.data.draft_syntax};
    answer.video_first = offer.video_first;
    if (offer.video) answer.video = TRY(answer_video(*offer.video, video));
    return ok();
}

}  // namespace

std::string_view name_of(State state) {
    constexpr std::array<std::string_view, 5> NAMES{"connecting", "connected", "disconnected", "failed", "closed"};
    return NAMES[std::to_underlying(state)];
}

PeerConnection::PeerConnection(Description local, std::shared_ptr<Connection> connection)
    : local_(std::move(local)), connection_(std::move(connection)) {}

Result<std::unique_ptr<PeerConnection>> PeerConnection::offer(Config config, rt::Sender<Event> events) {
    return create(std::move(config), nullptr, std::move(events));
}

Result<std::unique_ptr<PeerConnection>> PeerConnection::answer(Config config, std::string_view offer,
                                                               rt::Sender<Event> events) {
    Description remote = TRY(read_description(offer));
    auto peer = TRY(create(std::move(config), &remote, std::move(events)));
    TRY(peer->connect_to(std::move(remote)));
    return peer;
}

Result<std::unique_ptr<PeerConnection>> PeerConnection::create(Config config, const Description* offer,
                                                               rt::Sender<Event> events) {
    Certificate certificate = TRY(Certificate::generate());
    Description local = describe_transport(certificate);
    if (offer) {
        TRY(make_answer(local, *offer, config.video));
    } else {
        make_offer(local, config.video);
    }
    auto connection = Connection::start(std::move(config), local, std::move(certificate), std::move(events));
    return std::unique_ptr<PeerConnection>(new PeerConnection(std::move(local), std::move(connection)));
}

std::string PeerConnection::local_description() const {
    Description description = local_;
    description.end_of_candidates = connection_->gathered().is_set();
    description.candidates = connection_->local_candidates();
    return write_description(description);
}

Task<> PeerConnection::gathered() const {
    return connection_->gathered().wait();
}

Result<> PeerConnection::accept_answer(std::string_view sdp) {
    Description answer = TRY(read_description(sdp));
    if (answer.setup == DtlsSetup::Either) return fail("the answer chooses no DTLS role");
    return connect_to(std::move(answer));
}

Result<> PeerConnection::connect_to(Description remote) {
    const auto fingerprint = remote_fingerprint_.lock();
    if (*fingerprint) return fail("the remote description is already set");
    *fingerprint = remote.fingerprint;
    // Posted under the lock, so that no candidate overtakes it.
    connection_->connect_to(std::move(remote));
    return ok();
}

Result<> PeerConnection::add_remote_candidate(std::string_view text) {
    if (!remote_fingerprint()) return fail("the remote description is not set");
    // An empty text marks the end of the peer's candidates, which changes nothing: only silence ends the attempt.
    if (text.empty()) return ok();
    if (auto candidate = TRY(parse_candidate(text))) connection_->add_remote_candidate(std::move(*candidate));
    return ok();
}

std::optional<CandidatePair> PeerConnection::selected_pair() const {
    return connection_->selected_pair();
}

std::shared_ptr<DataChannel> PeerConnection::open_channel(std::string label) {
    return connection_->open_channel(std::move(label));
}

Result<> PeerConnection::send_video(VideoPayloads frame) {
    if (!sends_video()) return fail("no video track was negotiated");
    if (frame.extension.size() > MAX_EXTENSION_SIZE) return fail("the header extension is too large");
    connection_->send_video(std::move(frame));
    return ok();
}

void PeerConnection::close(rt::Work done) {
    connection_->close(std::move(done));
}

}  // namespace rtc
