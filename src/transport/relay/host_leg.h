// The host's side of a session on the QUIC or the HTTP/2 relay. The host goes first, and then tells the controller
// which of the two it has reached.
#pragma once

#include <variant>

#include "common/relay.h"
#include "transport/relay/relay_quic.h"

namespace kelvoran::relay {

class HostLeg {
public:
    /// Tries the ways that `wanted` names, QUIC first. Nothing if it names none or none works: the plain relay is left.
    static Task<std::optional<HostLeg>> reach(RelayTarget wanted, Ticket ticket);

    /// For the answer to the controller.
    const RelayTarget& reached() const { return reached_; }
    /// "QUIC" or "H2", for the log.
    std::string_view name() const { return reached_.quic ? "QUIC" : "H2"; }

    /// The stream to the controller. Call it once.
    Task<Result<vadro_common::Stream>> open();

private:
    using Way = std::variant<relay_quic::Connected, vadro_common::Stream>;

    HostLeg(RelayTarget reached, Ticket ticket, Way way)
        : reached_(std::move(reached)), ticket_(std::move(ticket)), way_(std::move(way)) {}

    RelayTarget reached_;
    Ticket ticket_;
    Way way_;
};

}  // namespace kelvoran::relay
