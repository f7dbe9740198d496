#include "rtc/candidate.h"

#include <algorithm>
#include <array>

#include "rt/text.h"
#include "rtc/sdp/syntax.h"

namespace rtc {
namespace {

constexpr std::string_view PREFIX = "candidate:";
constexpr size_t MAX_FOUNDATION_LENGTH = 32;
/// Below it are the services of a system, which a check must not be aimed at.
constexpr uint16_t MIN_REMOTE_PORT = 1024;

/// In the order of `CandidateType`.
constexpr std::array<std::string_view, 4> TYPE_NAMES{"host", "srflx", "prflx", "relay"};

/// An IPv4 address may come dressed as an IPv6 one, mapped or compatible.
std::optional<asio::ip::address_v4> embedded_v4(const asio::ip::address_v6& ip) {
    const auto bytes = ip.to_bytes();
    const bool compatible = std::all_of(bytes.begin(), bytes.begin() + 12, [](auto byte) { return byte == 0; });
    if (!compatible && !ip.is_v4_mapped()) return std::nullopt;
    return asio::ip::address_v4(rt::load_be<std::uint32_t>(&bytes[12]));
}

bool is_checkable_v4(const asio::ip::address_v4& ip) {
    const bool is_link_local = ip.to_uint() >> 16 == 0xA9FE;
    return !ip.is_unspecified() && !ip.is_loopback() && !ip.is_multicast() && !is_link_local &&
           ip != asio::ip::address_v4::broadcast();
}

std::string_view name_of(CandidateType type) {
    return TYPE_NAMES[std::to_underlying(type)];
}

}  // namespace

bool is_checkable(const SocketAddr& address) {
    if (address.port < MIN_REMOTE_PORT) return false;
    if (address.ip.is_v4()) return is_checkable_v4(address.ip.to_v4());
    const auto ip = address.ip.to_v6();
    if (ip.is_unspecified() || ip.is_loopback() || ip.is_multicast() || ip.is_link_local()) return false;
    const auto v4 = embedded_v4(ip);
    return !v4 || is_checkable_v4(*v4);
}

std::string Candidate::to_attribute() const {
    // The grammar demands a related address of all but host candidates. Nothing uses it, so it gives nothing away.
    const std::string related =
        type == CandidateType::Host ? "" : fmt::format(" raddr {} rport 0", address.is_ipv4() ? "0.0.0.0" : "::");
    return fmt::format("{} 1 udp {} {} {} typ {}{}", foundation, priority, address.ip.to_string(), address.port,
                       name_of(type), related);
}

std::string Candidate::to_string() const {
    return fmt::format("udp {} {}", name_of(type), address);
}

std::string CandidatePair::to_string() const {
    return fmt::format("(local) {} <-> (remote) {}", local.to_string(), remote.to_string());
}

Result<std::optional<Candidate>> parse_candidate(std::string_view text) {
    if (text.starts_with(PREFIX)) text.remove_prefix(PREFIX.size());
    const auto fields = split_fields(text);
    if (fields.size() < 8 || fields[6] != "typ") return fail("malformed ICE candidate");

    const auto component = rt::parse<uint16_t>(fields[1]);
    const auto priority = rt::parse<uint32_t>(fields[3]);
    const auto port = rt::parse<uint16_t>(fields[5]);
    const auto* const type = std::ranges::find(TYPE_NAMES, fields[7]);
    if (fields[0].size() > MAX_FOUNDATION_LENGTH || !component || !priority || !port || type == TYPE_NAMES.end()) {
        return fail("malformed ICE candidate");
    }

    const auto ip = rt::parse_ip(fields[4]);
    if (!ip || *port == 0 || *component != 1 || !rt::equals_ignore_case(fields[2], "udp")) return std::nullopt;
    return Candidate{.foundation = std::string(fields[0]),
                     .priority = *priority,
                     .address = {*ip, *port},
                     .type = static_cast<CandidateType>(type - TYPE_NAMES.begin())};
}

}  // namespace rtc
