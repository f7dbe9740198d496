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

/// Whether we may send connectivity checks to a peer's candidate at `address`. A stranger's offer names any address it
/// likes, so this machine's own, link-local, broadcast and multicast addresses and the ports of system services are
/// refused. The rest of the local network is where peers often are.
bool is_checkable(const SocketAddr& address);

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
