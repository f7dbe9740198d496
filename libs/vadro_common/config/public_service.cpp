// The settings that depend on the built-in public service.
#include "vadro_common/built_in.h"
#include "vadro_common/config/local_config.h"
#include "vadro_common/net/url.h"

namespace vadro_common::config {

namespace {

/// The host of an address or URL, without the dot that may end it.
std::optional<std::string> host_of(std::string_view server) {
    Result<Url> url = Url::parse(server);
    if (!url || url->host.empty()) url = Url::parse("http://" + std::string(server));
    if (!url) return std::nullopt;
    std::string host = url->host;
    if (host.ends_with('.')) host.pop_back();
    return host;
}

bool lies_under(std::string_view host, std::string_view domain) {
    return host == domain || host.ends_with("." + std::string(domain));
}

}  // namespace

bool is_public(std::string_view server) {
    const auto host = host_of(server);
    return host && lies_under(*host, built_in::PUBLIC_DOMAIN);
}

bool is_placeholder(std::string_view server) {
    const auto host = host_of(server);
    return host && lies_under(*host, "invalid");
}

std::string get_local_option(std::string_view key) {
    std::string value = LocalConfig::get_option(key);
    if (key == keys::LANG && (value == "pt" || value == "br")) return "pt-br";
    // Only the public service is known to support these transports.
    const bool needs_server =
        key == keys::ENABLE_WEBRTC || key == keys::ENABLE_UDP_PUNCH || key == keys::ENABLE_IPV6_PUNCH;
    if (needs_server && value.empty() && !is_public(Config::get_rendezvous_server())) return "N";
    return value;
}

std::optional<std::string> helper_url(std::string_view topic) {
    if (topic == "kelvoran docs home") return std::string(built_in::DOCS_HOME);
    if (topic == "kelvoran docs x11-required") return std::string(built_in::DOCS_X11_REQUIRED);
    return std::nullopt;
}

}  // namespace vadro_common::config
