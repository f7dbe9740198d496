// The HTTP/2 relay's client. Each relayed session is one request, and all sessions through one relay share a
// connection, so only the first pays for the handshakes.
#pragma once

#include <map>

#include "pavrinel-h2/connection.h"
#include "rt/guarded.h"

namespace h2 {

/// Thread-safe.
class H2Pool {
public:
    /// Relays must prove to be `server_name`, by `pinned_root` (in DER) or, if that is empty, by the system's roots.
    static Result<std::unique_ptr<H2Pool>> with_roots(Bytes pinned_root, std::string server_name);

    /// Joins the session `uuid` on the relay. A pooled connection may have died unnoticed, so a request that fails is
    /// made once more on a new one. It has no time limit of its own.
    Task<Result<std::unique_ptr<H2Duplex>>> open(SocketAddr relay, std::string uuid, std::string key);

private:
    H2Pool(Bytes pinned_root, std::string server_name)
        : pinned_root_(std::move(pinned_root)), server_name_(std::move(server_name)) {}

    Task<Result<std::shared_ptr<Connection>>> connection(SocketAddr relay);
    /// Does nothing if a newer connection has taken its place. Its streams go on.
    void drop_connection(const SocketAddr& relay, const std::shared_ptr<Connection>& connection);

    const Bytes pinned_root_;
    const std::string server_name_;
    rt::Guarded<std::map<SocketAddr, std::shared_ptr<Connection>>> connections_;
};

}  // namespace h2
