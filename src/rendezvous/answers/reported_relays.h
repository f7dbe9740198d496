// Which relays the host will dial. A request names its relay, so without this anyone who knows the id could make the
// host connect to any address, inside its own network too.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "rt/prelude.h"

namespace kelvoran::rendezvous {

/// The relays that the host has named in its recent answers. Any thread may use it.
class ReportedRelays {
public:
    void remember(std::string_view relay, Instant now);

    /// `address` has a port.
    bool contains(std::string_view address, Instant now) const;

private:
    struct Report {
        std::string address;
        Instant at;
    };

    mutable std::mutex mutex_;
    /// Oldest first.
    std::deque<Report> reports_;
};

/// The configured relay, else the one that the rendezvous server suggests, else that server's own next port.
std::string get_relay_server(std::string_view rendezvous_host, std::string_view suggested);

/// The same, for an answer: a request for this relay will be accepted for the next ten minutes.
std::string offer_relay(std::string_view rendezvous_host, std::string_view suggested);

/// Whether two relay texts name the same server: the same port, and the same IP address or the same host name, whatever
/// the case of its letters. The schemes don't count, as they choose only the way in. A name and an address never
/// match, nor do texts that a dial might read otherwise than they seem (a port with a leading zero, an odd character,
/// an address spelt the loose old way), so that no variant of a relay passes for it without being it.
bool is_same_relay(std::string_view a, std::string_view b);

/// Whether `relay` is one that the host knows of itself rather than from a request: that of its settings, the one of
/// the rendezvous server `rendezvous_host`, or one in the control plane's list.
bool is_known_relay(std::string_view relay, std::string_view rendezvous_host);

/// Fails unless the relay is the host's own, or one that it has offered lately.
Result<> check_relay_offered(std::string_view rendezvous_host, std::string_view relay_server);

}  // namespace kelvoran::rendezvous
