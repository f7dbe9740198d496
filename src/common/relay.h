// What host and controller share about relays: each dials the same relay server and names the same uuid there.
#pragma once

#include <string>
#include <string_view>

#include "vadro_common/net/stream.h"

namespace kelvoran {

/// A relay as messages name it: "quic://", then "h2://", both optional, then a host with or without a port.
struct RelayTarget {
    bool quic = false;
    bool h2 = false;
    std::string host{};

    static RelayTarget parse(std::string_view text);
    std::string to_string() const;

    /// The host, with the default port if it names none.
    std::string address() const;
};

/// A uuid becomes part of a request path on some relays, so only letters, digits, '-' and '_' may make it up.
Result<> check_relay_uuid(std::string_view uuid);

/// Dials a TCP or WebSocket relay. `ipv4` tells whether the rendezvous server was reached by IPv4.
Task<Result<vadro_common::Stream>> dial_plain_relay(std::string address, bool ipv4);

}  // namespace kelvoran
