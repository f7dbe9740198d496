#include "server/login/allow_lists.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <optional>

#include "rt/text.h"

namespace kelvoran::server {
namespace {

/// An address in wire order, of which only the first `bits` count.
struct Network {
    Bytes address{};
    std::size_t bits = 0;
};

Bytes bytes_of(const IpAddr& address) {
    if (address.is_v4()) return Bytes(rt::byte_view(address.to_v4().to_bytes()));
    return Bytes(rt::byte_view(address.to_v6().to_bytes()));
}

/// Octets that are left out are zero and don't count.
std::optional<Network> parse_octets(std::string_view text) {
    const auto octets = rt::split(text, '.');
    if (octets.size() > 4) return std::nullopt;
    Network network{.bits = 8 * octets.size()};
    for (const auto octet : octets) {
        const auto value = rt::parse<std::uint8_t>(octet);
        if (!value) return std::nullopt;
        network.address.push_back(static_cast<char>(*value));
    }
    network.address.resize(4);
    return network;
}

std::optional<Network> parse_address(std::string_view text) {
    if (!text.contains(':')) return parse_octets(text);
    const auto address = rt::parse_ip(text);
    if (!address) return std::nullopt;
    return Network{.address = bytes_of(*address), .bits = 128};
}

/// A number of bits, or a dotted mask without gaps.
std::optional<std::size_t> parse_prefix_length(std::string_view text) {
    if (!text.contains('.')) return rt::parse<std::size_t>(text);
    const auto octets = parse_octets(text);
    if (!octets) return std::nullopt;
    const auto mask = rt::load_be<std::uint32_t>(octets->address.data());
    if (std::countl_one(mask) != std::popcount(mask)) return std::nullopt;
    return std::popcount(mask);
}

std::optional<Network> parse_network(std::string_view text) {
    const auto parts = rt::split_once(text, "/");
    if (!parts) return parse_address(text);
    auto network = parse_address(parts->first);
    const auto bits = parse_prefix_length(parts->second);
    if (!network || !bits || *bits > 8 * network->address.size()) return std::nullopt;
    network->bits = *bits;
    return network;
}

bool contains(const Network& network, ByteView address) {
    if (address.size() != network.address.size()) return false;
    for (std::size_t bit = 0; bit < network.bits; ++bit) {
        if ((address[bit / 8] ^ network.address[bit / 8]) & (0x80 >> bit % 8)) return false;
    }
    return true;
}

std::u32string folded(std::string_view text) {
    auto characters = rt::decode_utf8(rt::trim(text));
    for (char32_t& character : characters) character = u_tolower(static_cast<UChar32>(character));
    return characters;
}

}  // namespace

std::vector<std::string_view> allow_list_entries(std::string_view list) {
    auto entries = rt::split(list, ',');
    for (auto& entry : entries) entry = rt::trim(entry);
    std::erase(entries, "");
    return entries;
}

bool is_ip_allowed(std::string_view list, const IpAddr& peer) {
    const auto entries = allow_list_entries(list);
    const Bytes address = bytes_of(peer);
    return entries.empty() || std::ranges::any_of(entries, [&](std::string_view entry) {
               if (entry == "0.0.0.0") return true;
               const auto network = parse_network(entry);
               return network && contains(*network, address);
           });
}

bool is_id_allowed(std::string_view list, std::string_view peer_id) {
    const auto patterns = allow_list_entries(list);
    const auto bare_id = peer_id.substr(0, peer_id.find('@'));
    return patterns.empty() || std::ranges::any_of(patterns, [&](std::string_view pattern) {
               return wildcard_match(pattern, peer_id) || wildcard_match(pattern, bare_id);
           });
}

bool wildcard_match(std::string_view pattern_text, std::string_view subject) {
    const auto pattern = folded(pattern_text);
    const auto text = folded(subject);
    struct Position {
        std::size_t pattern = 0;
        std::size_t text = 0;
    };
    Position at;
    // Only the latest star ever needs to take more, which keeps a hostile text from costing exponential time.
    std::optional<Position> after_star;
    while (at.text < text.size()) {
        const bool has_pattern = at.pattern < pattern.size();
        if (has_pattern && pattern[at.pattern] == U'*') {
            ++at.pattern;
            after_star = at;
        } else if (has_pattern && (pattern[at.pattern] == U'?' || pattern[at.pattern] == text[at.text])) {
            ++at.pattern;
            ++at.text;
        } else if (after_star) {
            ++after_star->text;
            at = *after_star;
        } else {
            return false;
        }
    }
    return pattern.find_first_not_of(U'*', at.pattern) == std::u32string::npos;
}

}  // namespace kelvoran::server
