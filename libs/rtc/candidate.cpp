#include "rtc/candidate.h"

#include <algorithm>
#include <array>

#include "rt/text.h"
#include "rtc/sdp/syntax.h"

namespace rtc {
namespace {

constexpr std::string_view PREFIX = "candidate:";
constexpr size_t MAX_FOUNDATION_LENGTH = 32;

/// In the order of `CandidateType`.
constexpr std::array<std::string_view, 4> TYPE_NAMES{"host", "srflx", "prflx", "relay"};

std::string_view name_of(CandidateType type) {
    return TYPE_NAMES[std::to_underlying(type)];
}

}  // namespace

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
