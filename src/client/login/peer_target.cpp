#include "client/login/peer_target.h"

#include "rt/text.h"

namespace kelvoran::client {
namespace {

bool strip_relay_suffix(std::string_view& id) {
    if (!id.ends_with("/r") && !id.ends_with("\\r")) {
        return false;
    }
    id.remove_suffix(2);
    return true;
}

std::string_view key_argument(std::string_view arguments) {
    std::string_view key;
    for (const std::string_view argument : rt::split(arguments, '&')) {
        const auto equals = argument.find('=');
        if (equals != std::string_view::npos && rt::to_lower(argument.substr(0, equals)) == "key") {
            key = argument.substr(equals + 1);
        }
    }
    return key;
}

}  // namespace

PeerTarget PeerTarget::parse(std::string_view text, std::string_view public_server_key) {
    const auto sides = rt::split(text, '@');
    std::string_view id = sides.front();
    const bool relay_requested = strip_relay_suffix(id);
    if (sides.size() == 1) {
        return {.id = std::string(id), .alt_server = std::nullopt, .relay_requested = relay_requested};
    }

    const auto location = rt::split(sides[1], '?');
    const std::string_view server = location.front();
    const std::string_view arguments = location.size() > 1 ? location[1] : "";
    AltServer alt_server{
        .real_id = std::string(id),
        .server = std::string(server),
        .key = std::string(server == PUBLIC_SERVER ? public_server_key : key_argument(arguments)),
    };
    return {
        .id = alt_server.real_id + '@' + alt_server.server,
        .alt_server = std::move(alt_server),
        .relay_requested = relay_requested,
    };
}

}  // namespace kelvoran::client
