// The settings that depend on the built-in public service.
#include "vadro_common/built_in.h"
#include "vadro_common/config/local_config.h"
#include "vadro_common/net/url.h"

namespace vadro_common::config {

bool is_public(std::string_view server) {
    Result<Url> url = Url::parse(server);
    if (!url || url->host.empty()) url = Url::parse("http://" + std::string(server));
    if (!url) return false;
    std::string_view host = url->host;
    if (host.ends_with('.')) host.remove_suffix(1);
    return host == built_in::PUBLIC_DOMAIN || host.ends_with("." + std::string(built_in::PUBLIC_DOMAIN));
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
