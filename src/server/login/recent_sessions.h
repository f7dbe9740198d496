// Lets a controller that has lost its connection come back without asking its user again: with the one-time password
// that admitted it, although that has been replaced since, and without a new code.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "rt/guarded.h"
#include "rt/prelude.h"
#include "server/session_scope.h"

namespace kelvoran::server {

/// When the session's peer was last heard. Its connections stamp it with every packet.
using LastHeard = std::shared_ptr<std::atomic<Instant>>;

struct RecentSession {
    std::string password{};  ///< Empty unless a one-time password admitted the session.
    bool passed_second_factor = false;
    LastHeard last_heard{};
};

/// Any thread may use it.
class RecentSessions {
public:
    static constexpr Duration MEMORY = 30s;

    /// A new password also makes the second factor due again.
    void remember_password(const SessionKey& key, std::string password, Instant now);
    void remember_second_factor(const SessionKey& key, Instant now);
    /// Nothing once the session has been silent for `MEMORY`.
    std::optional<RecentSession> find(const SessionKey& key, Instant now);
    /// Whether there was such a session.
    bool forget(const SessionKey& key);

private:
    using Sessions = std::map<SessionKey, RecentSession>;

    static RecentSession& entry(Sessions& sessions, const SessionKey& key, Instant now);

    rt::Guarded<Sessions> sessions_;
};

RecentSessions& recent_sessions();

/// For a connection that ends for good. A file transfer or the like leaves the session to a desktop that shares it.
void check_remove_session(std::int32_t conn_id, const SessionKey& key);

}  // namespace kelvoran::server
