// TLS over any byte pipe, even over TLS: that is how a secure WebSocket passes through an HTTPS proxy.
#pragma once

#include <string>

#include "vadro_common/net/byte_pipe.h"
#include "vadro_common/net/tls/tls_cache.h"

namespace vadro_common {

struct TlsTarget {
    /// A DNS name, or an IP address without brackets.
    std::string server_name;
    TlsChoice choice{};
    /// If not empty, the application protocol that the server must agree to, such as "h2".
    std::string alpn{};
    /// If not empty, the one certificate to trust in place of the client's roots, in DER.
    Bytes pinned_root{};
};

/// Runs the client's handshake on `pipe`, with no time limit of its own, and gives the pipe inside.
Task<Result<std::unique_ptr<BytePipe>>> tls_connect(std::unique_ptr<BytePipe> pipe, TlsTarget target);

}  // namespace vadro_common
