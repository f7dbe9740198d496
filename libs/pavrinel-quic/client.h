// Dialling a QUIC relay.
#pragma once

#include <filesystem>

#include "pavrinel-quic/connection.h"

namespace quic {

struct Credentials;

/// The trusted roots. It is copyable, and any thread may use it.
class Client {
public:
    /// Trusts the certificates in the PEM file `roots` and no others, or the system's if that is empty. It blocks.
    static Result<Client> with_roots(const std::filesystem::path& roots);

    /// Connects to a server that must prove to be `server_name`. It has no time limit but the idle timeout.
    Task<Result<Connection>> connect(SocketAddr server, std::string server_name) const;

private:
    explicit Client(std::shared_ptr<const Credentials> credentials) : credentials_(std::move(credentials)) {}

    std::shared_ptr<const Credentials> credentials_;
};

/// Readies a bound UDP socket for QUIC, and connects it.
Result<> connect_udp(int socket, const SocketAddr& peer);

}  // namespace quic
