// The terminal services of the process, by id. A service is the terminals that one controller has open; a persistent
// one outlives its connection, so that a later connection can take it up again.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "rt/guarded.h"
#include "server/terminal/terminal_session.h"

namespace kelvoran::server {

struct PersistentTerminalService {
    bool persistent = false;
    /// The connection that uses it. There is only ever one: the latest.
    std::optional<std::int32_t> in_use_by{};
    /// When the last connection left.
    Instant last_activity{};
    std::map<std::int32_t, TerminalSession> sessions{};

    void forget_ended_sessions();
};

using SharedTerminalService = std::shared_ptr<rt::Guarded<PersistentTerminalService>>;

/// Any thread may use it.
class TerminalServices {
public:
    static constexpr std::size_t MAX_SERVICES = 100;
    /// How long terminals wait for their controller to come back.
    static constexpr Duration IDLE_LIMIT = 24h;

    /// Gives the service to this connection. Beyond the limit a new one works, but is not kept.
    SharedTerminalService attach(const std::string& id, std::int32_t conn_id, bool persistent);

    /// Ends the service, unless it is persistent and has terminals, or another connection has taken it.
    void detach(const std::string& id, std::int32_t conn_id, Instant now);

    void remove_idle(Instant now);

private:
    /// Locked before any service.
    rt::Guarded<std::map<std::string, SharedTerminalService>> services_;
};

/// The first call also starts the clean-up of idle services.
TerminalServices& terminal_services();

}  // namespace kelvoran::server
