#include "server/live_connections.h"

#include "server/connection/access/permissions.h"

namespace kelvoran::server {

void LiveConnections::add(std::int32_t conn_id, std::optional<std::uint64_t> control_permissions) {
    alive_.lock()->push_back({conn_id, control_permissions});
}

void LiveConnections::remove(std::int32_t conn_id) {
    std::erase_if(*alive_.lock(), [conn_id](const Alive& entry) { return entry.conn_id == conn_id; });
}

std::vector<std::int32_t> LiveConnections::alive_conns() const {
    std::vector<std::int32_t> ids;
    for (const Alive& entry : alive_.copy()) ids.push_back(entry.conn_id);
    return ids;
}

std::optional<bool> LiveConnections::get_control_permission_state() const {
    std::optional<bool> combined;
    for (const Alive& entry : alive_.copy()) {
        const auto state = imposed_state(entry.control_permissions, Right::RemoteModify);
        if (state == false) return false;
        if (state == true) combined = true;
    }
    return combined;
}

void LiveConnections::add_authorized(AuthedConn connection) {
    authorized_.lock()->push_back(std::move(connection));
}

void LiveConnections::remove_authorized(std::int32_t conn_id) {
    std::erase_if(*authorized_.lock(), [conn_id](const AuthedConn& entry) { return entry.conn_id == conn_id; });
}

std::vector<AuthedConn> LiveConnections::authorized() const {
    return authorized_.copy();
}

std::vector<AuthedConn> LiveConnections::authorized(SessionScope scope) const {
    auto connections = authorized();
    std::erase_if(connections, [scope](const AuthedConn& entry) { return entry.scope != scope; });
    return connections;
}

LiveConnections& live_connections() {
    static auto* connections = new LiveConnections;
    return *connections;
}

}  // namespace kelvoran::server
