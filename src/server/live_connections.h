// What the rest of the process may know of the host's connections, without holding any of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rt/guarded.h"
#include "rt/notifier.h"
#include "server/session_scope.h"

namespace kelvoran::server {

/// When a controller last clicked, and last did anything else, in milliseconds since the Unix epoch.
inline std::atomic<std::int64_t> LAST_CLICK_TIME = 0;
inline std::atomic<std::int64_t> LAST_INPUT_TIME = 0;

struct AuthedConn {
    std::int32_t conn_id = 0;
    SessionScope scope{};
    SessionKey session{};
    /// Set to make the connection leave because another one has turned privacy mode on.
    std::shared_ptr<rt::Latch> displaced{};
};

/// Any thread may use it.
class LiveConnections {
public:
    /// A connection is listed from its start to the very end of its teardown.
    void add(std::int32_t conn_id, std::optional<std::uint64_t> control_permissions);
    void remove(std::int32_t conn_id);
    std::vector<std::int32_t> alive_conns() const;

    /// Whether the rendezvous server lets controllers change this host's settings. One denial outweighs all consent.
    std::optional<bool> get_control_permission_state() const;

    void add_authorized(AuthedConn connection);
    void remove_authorized(std::int32_t conn_id);
    /// In the order of their logins.
    std::vector<AuthedConn> authorized() const;
    std::vector<AuthedConn> authorized(SessionScope scope) const;

private:
    struct Alive {
        std::int32_t conn_id = 0;
        std::optional<std::uint64_t> control_permissions{};
    };

    rt::Guarded<std::vector<Alive>> alive_;
    rt::Guarded<std::vector<AuthedConn>> authorized_;
};

LiveConnections& live_connections();

}  // namespace kelvoran::server
