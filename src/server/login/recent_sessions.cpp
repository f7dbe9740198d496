#include "server/login/recent_sessions.h"

#include <algorithm>

#include "server/live_connections.h"

namespace kelvoran::server {

RecentSession& RecentSessions::entry(Sessions& sessions, const SessionKey& key, Instant now) {
    RecentSession& session = sessions[key];
    if (!session.last_heard) session.last_heard = std::make_shared<std::atomic<Instant>>(now);
    return session;
}

void RecentSessions::remember_password(const SessionKey& key, std::string password, Instant now) {
    const auto sessions = sessions_.lock();
    RecentSession& session = entry(*sessions, key, now);
    session.password = std::move(password);
    session.passed_second_factor = false;
}

void RecentSessions::remember_second_factor(const SessionKey& key, Instant now) {
    entry(*sessions_.lock(), key, now).passed_second_factor = true;
}

std::optional<RecentSession> RecentSessions::find(const SessionKey& key, Instant now) {
    const auto sessions = sessions_.lock();
    std::erase_if(*sessions, [now](const auto& item) { return now - item.second.last_heard->load() >= MEMORY; });
    const auto found = sessions->find(key);
    if (found == sessions->end()) return std::nullopt;
    return found->second;
}

bool RecentSessions::forget(const SessionKey& key) {
    return sessions_.lock()->erase(key) > 0;
}

RecentSessions& recent_sessions() {
    static auto* sessions = new RecentSessions;
    return *sessions;
}

void check_remove_session(std::int32_t conn_id, const SessionKey& key) {
    const auto desktops = live_connections().authorized(SessionScope::Remote);
    const bool is_desktop = std::ranges::find(desktops, conn_id, &AuthedConn::conn_id) != desktops.end();
    const bool is_shared = std::ranges::find(desktops, key, &AuthedConn::session) != desktops.end();
    if (is_shared && !is_desktop) {
        LOG_INFO("skip remove session");
    } else if (recent_sessions().forget(key)) {
        LOG_INFO("remove session");
    }
}

}  // namespace kelvoran::server
