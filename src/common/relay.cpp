#include "common/relay.h"

#include <algorithm>

#include "common/server_link.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran {
namespace {

namespace config = vadro_common::config;

constexpr std::string_view QUIC_SCHEME = "quic://";
constexpr std::string_view H2_SCHEME = "h2://";
constexpr std::size_t MAX_UUID_LENGTH = 128;

bool strip(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

bool is_uuid_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

}  // namespace

RelayTarget RelayTarget::parse(std::string_view text) {
    const bool quic = strip(text, QUIC_SCHEME);
    const bool h2 = strip(text, H2_SCHEME);
    return {.quic = quic, .h2 = h2, .host = std::string(text)};
}

std::string RelayTarget::to_string() const {
    return fmt::format("{}{}{}", quic ? QUIC_SCHEME : "", h2 ? H2_SCHEME : "", host);
}

std::string RelayTarget::address() const {
    return vadro_common::check_port(host, config::RELAY_PORT);
}

Result<> check_relay_uuid(std::string_view uuid) {
    if (!uuid.empty() && uuid.size() <= MAX_UUID_LENGTH && std::ranges::all_of(uuid, is_uuid_character)) return ok();
    return fail("invalid relay uuid (length {})", uuid.size());
}

Task<Result<vadro_common::Stream>> dial_plain_relay(std::string address, bool ipv4) {
    // A proxy reaches a WebSocket relay by the address as it stands, whatever this machine's own network is.
    const bool proxied = config::Config::get_network_type() == config::NetworkKind::Proxied;
    const bool keep_address = ipv4 || (proxied && vadro_common::is_ws_endpoint(vadro_common::check_ws(address)));
    return vadro_common::connect_tcp(vadro_common::ipv4_to_ipv6(address, keep_address), CONNECT_TIMEOUT);
}

}  // namespace kelvoran
