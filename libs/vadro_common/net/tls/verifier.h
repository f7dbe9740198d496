// The settings of the two TLS clients, both of which are OpenSSL.
//
// The platform's client takes protocol versions, ciphers and trusted roots from the system. The portable one insists
// on TLS 1.2 or later with modern ciphers, and also trusts the web's roots as they were when the program was built.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rt/prelude.h"
#include "vadro_common/net/tls/tls_cache.h"

struct ssl_st;

namespace vadro_common {

/// The compiled-in roots, each in PEM.
std::span<const std::string_view> web_root_certificates();

struct SslDeleter {
    void operator()(ssl_st* ssl) const;
};
using SslSession = std::unique_ptr<ssl_st, SslDeleter>;

/// A client session that will check the certificate against `server_name`, a DNS name or an IP address, unless
/// `choice` says not to. The first call for each client reads its roots, which takes a while.
Result<SslSession> new_client_session(TlsChoice choice, const std::string& server_name);

/// Makes `session` trust one certificate, given in DER, and no other.
Result<> trust_only(ssl_st& session, ByteView root);

/// Why OpenSSL's last call on this thread failed.
Error last_tls_error();

}  // namespace vadro_common
