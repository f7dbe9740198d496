// ICE candidates, and their text in SDP and in trickled messages (RFC 8839).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rt/prelude.h"

namespace rtc {

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relay };

/// Always UDP and of the first component: everything is bundled on one transport.
struct Candidate {
    std::string foundation;
    uint32_t priority = 0;
    SocketAddr address;
    CandidateType type = CandidateType::Host;

    /// The attribute's value, without "candidate:".
    std::string to_attribute() const;
    /// "udp host 192.0.2.1:5000".
    std::string to_string() const;

    bool operator==(const Candidate&) const = default;
};

/// Reads the value of a candidate attribute, with or without "candidate:" in front. Gives nothing for a well-formed
/// candidate that is of no use here: TCP, a host name, another component.
Result<std::optional<Candidate>> parse_candidate(std::string_view text);

struct CandidatePair {
    Candidate local;
    Candidate remote;

    bool is_relayed() const { return local.type == CandidateType::Relay || remote.type == CandidateType::Relay; }
    std::string to_string() const;
};

}  // namespace rtc
