#include "management/api_server.h"

#include "rt/text.h"
#include "vadro_common/built_in.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/address.h"
#include "vadro_common/net/url.h"

namespace kelvoran::management {
namespace {

namespace config = vadro_common::config;
namespace keys = config::keys;
using config::Config;

constexpr int API_PORT_OFFSET = -2;
constexpr std::string_view DEFAULT_API_PORT = ":21114";

std::string choose_base(std::string_view api_server, std::string_view rendezvous_server) {
    if (!api_server.empty()) return std::string(api_server);
    if (rendezvous_server.empty()) return std::string(vadro_common::built_in::API_SERVER);
    const std::string with_port = vadro_common::check_port(rendezvous_server, config::RENDEZVOUS_PORT);
    return "http://" + vadro_common::increase_port(with_port, API_PORT_OFFSET);
}

}  // namespace

std::string get_api_server(std::string_view api_server, std::string_view custom_rendezvous_server) {
    std::string base = choose_base(api_server, custom_rendezvous_server);
    while (base.ends_with('/')) base.pop_back();
    // The default port speaks plain HTTP, so an https address that names it means the proxy in front of it.
    if (base.starts_with("https://") && base.ends_with(DEFAULT_API_PORT) &&
        config::get_builtin_option(keys::ALLOW_HTTPS_21114) != "Y") {
        base.resize(base.size() - DEFAULT_API_PORT.size());
    }
    return base;
}

std::string get_api_server() {
    return get_api_server(Config::get_option(keys::API_SERVER), Config::get_option(keys::CUSTOM_RENDEZVOUS_SERVER));
}

std::string get_private_api_server() {
    const std::string base = get_api_server();
    return config::is_public(base) || config::is_placeholder(base) ? "" : base;
}

std::string get_audit_server(std::string_view kind) {
    const std::string base = get_private_api_server();
    return base.empty() ? "" : fmt::format("{}/api/audit/{}", base, kind);
}

bool is_tcp_proxy_api_target(std::string_view url) {
    const std::string base = get_private_api_server();
    return !base.empty() && url.starts_with(base + "/api/") && !config::is_public(Config::get_rendezvous_server());
}

std::string loggable_url(std::string_view url) {
    const auto parsed = vadro_common::Url::parse(url);
    if (!parsed || parsed->host.empty()) return "an invalid URL";
    const std::string_view path = rt::split(parsed->resource, '?').front();
    const std::string_view endpoint = path.substr(std::min(path.rfind("/api/"), path.size()));
    return fmt::format("{}://{}{}", parsed->scheme, parsed->authority, endpoint);
}

}  // namespace kelvoran::management
