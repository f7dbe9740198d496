#include "transport/webrtc_video/negotiation.h"

#include <set>

#include "rt/text.h"
#include "rtc/candidate.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/address.h"

namespace kelvoran::webrtc_video {
namespace {

constexpr Duration GATHERING_LIMIT = 500ms;
/// Leaves time for the candidates, should a server's name be slow to resolve.
constexpr Duration RESOLVE_LIMIT = 300ms;

constexpr size_t MAX_SDP_SIZE = 16384;
constexpr size_t MAX_ENDPOINTS = 8;
constexpr std::string_view CANDIDATE_PREFIX = "a=candidate:";

std::optional<SocketAddr> acceptable_endpoint(std::string_view candidate) {
    const auto fields = rtc::split_fields(candidate);
    if (fields.size() < 6 || !rt::equals_ignore_case(fields[2], "udp")) return std::nullopt;
    const auto ip = rt::parse_ip(fields[4]);
    const auto port = rt::parse<uint16_t>(fields[5]);
    if (!ip || !port || !rtc::is_checkable({*ip, *port})) return std::nullopt;
    // An IPv4 address may come dressed as an IPv6 one, and is the same endpoint.
    return vadro_common::try_into_v4({*ip, *port});
}

}  // namespace

rtc::Config peer_config(std::vector<rtc::VideoFormat> formats) {
    using namespace vadro_common::config;
    rtc::Config config{.ice = {.resolve_limit = RESOLVE_LIMIT},
                       .video = rtc::VideoConfig{.formats = std::move(formats),
                                                 .extension_uri = std::string(META_EXTENSION_URI),
                                                 .stream_id = "pavrinel",
                                                 .track_id = "video"}};
    rtc::IceServer stun;
    const std::string option = Config::get_option(keys::ICE_SERVERS);
    for (const std::string_view entry : rt::split(option, ',')) {
        if (rt::trim(entry).starts_with("stun:")) stun.urls.emplace_back(rt::trim(entry));
    }
    if (!stun.urls.empty()) config.ice.servers.push_back(std::move(stun));
    return config;
}

Task<std::string> describe(const rtc::PeerConnection& peer) {
    co_await rt::first_of(peer.gathered(), rt::sleep(GATHERING_LIMIT));
    co_return peer.local_description();
}

std::optional<std::string> checked_sdp(std::string_view sdp) {
    if (sdp.size() > MAX_SDP_SIZE) return std::nullopt;

    std::set<SocketAddr> endpoints;
    const auto admit = [&](std::string_view candidate) {
        const auto endpoint = acceptable_endpoint(candidate);
        if (endpoint && endpoints.size() < MAX_ENDPOINTS) endpoints.insert(*endpoint);
        return endpoint && endpoints.contains(*endpoint);
    };

    std::string kept;
    size_t dropped = 0;
    for (const std::string_view line : rtc::split_lines(sdp)) {
        if (!line.starts_with(CANDIDATE_PREFIX) || admit(line.substr(CANDIDATE_PREFIX.size()))) {
            kept.append(line).append("\r\n");
        } else {
            ++dropped;
        }
    }
    if (dropped > 0) LOG_INFO("WebRTC video: left out {} of the peer's candidates", dropped);
    return kept;
}

}  // namespace kelvoran::webrtc_video
