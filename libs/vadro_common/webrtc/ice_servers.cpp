#include "vadro_common/webrtc/ice_servers.h"

#include <algorithm>

#include "rt/text.h"
#include "vadro_common/built_in.h"
#include "vadro_common/net/url.h"

namespace vadro_common::webrtc {
namespace {

constexpr uint16_t DEFAULT_PORT = 3478;

struct HostAndPort {
    std::string host;
    uint16_t port = DEFAULT_PORT;
};

std::string percent_decoded(std::string_view text) {
    Bytes decoded;
    for (size_t at = 0; at < text.size(); ++at) {
        const auto escaped =
            text[at] == '%' && at + 2 < text.size() ? rt::from_hex(text.substr(at + 1, 2)) : std::nullopt;
        decoded += escaped ? escaped->front() : text[at];
        if (escaped) at += 2;
    }
    return rt::to_utf8_lossy(decoded);
}

/// Credentials written in the wrong form land in the host, and must not land in the log.
std::string_view loggable(std::string_view text) {
    return text.substr(text.rfind('@') + 1);
}

/// The form without slashes, "stun:host:port".
std::optional<HostAndPort> read_opaque(std::string_view after_scheme) {
    const std::string_view text = after_scheme.substr(0, after_scheme.find_first_of("?#"));
    if (text.empty()) return std::nullopt;

    if (text.starts_with('[')) {
        const size_t bracket = text.find(']');
        if (bracket == std::string_view::npos) return std::nullopt;
        const std::string_view rest = text.substr(bracket + 1);
        const auto port = rest.starts_with(':') ? rt::parse<uint16_t>(rest.substr(1)) : std::nullopt;
        return HostAndPort{std::string(text.substr(0, bracket + 1)), port.value_or(DEFAULT_PORT)};
    }

    const auto pieces = rt::split(text, ':');
    if (pieces.size() > 2) {
        LOG_WARN("Ignoring ICE server {}: bracket IPv6 literals as [addr]:port", loggable(after_scheme));
        return std::nullopt;
    }
    if (pieces.size() == 1 || pieces[0].empty()) return HostAndPort{std::string(text)};
    if (const auto port = rt::parse<uint16_t>(pieces[1])) return HostAndPort{std::string(pieces[0]), *port};
    LOG_WARN("Ignoring ICE server {}: invalid port", loggable(after_scheme));
    return std::nullopt;
}

std::optional<rtc::IceServer> parse_entry(std::string_view entry) {
    const auto url = Url::parse(entry);
    if (!url) return std::nullopt;
    const bool is_turn = url->scheme == "turn" || url->scheme == "turns";
    if (!is_turn && url->scheme != "stun" && url->scheme != "stuns") return std::nullopt;

    const std::string_view after_scheme = entry.substr(url->scheme.size() + 1);
    const auto address =
        after_scheme.starts_with("//") ? HostAndPort{url->host, url->port_or(DEFAULT_PORT)} : read_opaque(after_scheme);
    if (!address || address->host.empty()) return std::nullopt;

    rtc::IceServer server{.urls = {fmt::format("{}:{}:{}", url->scheme, address->host, address->port)},
                          .username = percent_decoded(url->username),
                          .credential = percent_decoded(url->password.value_or(""))};
    if (is_turn && (server.username.empty() || server.credential.empty())) {
        LOG_WARN("Ignoring TURN server without credentials: {0}:{1}:{2} (use {0}://user:pass@host:port)", url->scheme,
                 loggable(address->host), address->port);
        return std::nullopt;
    }
    return server;
}

rtc::IceServer default_ice_servers() {
    rtc::IceServer server;
    for (const std::string_view address : rt::split(built_in::STUN_SERVERS, ',')) {
        server.urls.push_back(fmt::format("stun:{}", address));
    }
    return server;
}

}  // namespace

std::vector<rtc::IceServer> parse_ice_servers(std::string_view option) {
    std::vector<rtc::IceServer> servers;
    for (const std::string_view entry : rt::split(option, ',')) {
        if (auto server = parse_entry(rt::trim(entry))) servers.push_back(std::move(*server));
    }

    const auto is_stun = [](const rtc::IceServer& server) { return server.urls.front().starts_with("stun"); };
    const auto stun_servers = std::ranges::count_if(servers, is_stun);
    if (stun_servers == 0) servers.insert(servers.begin(), default_ice_servers());
    if (stun_servers > 1) LOG_WARN("Of several STUN servers, only the first whose name resolves is used");
    return servers;
}

}  // namespace vadro_common::webrtc
