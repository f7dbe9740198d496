// The TLS 1.3 handshake inside QUIC, by GnuTLS.
#pragma once

#include <gnutls/gnutls.h>

#include <memory>
#include <string>

#include "rt/owner.h"
#include "rt/prelude.h"

namespace quic {

inline constexpr std::string_view ALPN = "pavrinel-stream/1";

Result<> checked(int gnutls_status);

/// The roots that an end trusts, and the certificate that it shows, if any.
struct Credentials {
    rt::Handle<gnutls_certificate_credentials_st, gnutls_certificate_free_credentials> handle;

    static Result<std::shared_ptr<Credentials>> create();
};

/// Stays where it is, since GnuTLS keeps pointers into it.
class TlsSession {
public:
    /// `side` is GNUTLS_CLIENT or GNUTLS_SERVER.
    static Result<std::unique_ptr<TlsSession>> create(unsigned side, std::shared_ptr<const Credentials> credentials);

    gnutls_session_t get() const { return session_.get(); }

    /// Makes the handshake fail unless the peer proves to be the server `name`.
    Result<> expect_server(std::string name);

    bool agreed_on_protocol() const;

    /// What is wrong with the peer's certificate, if that is why the handshake failed.
    std::optional<std::string> certificate_flaw() const;

private:
    std::shared_ptr<const Credentials> credentials_;
    std::string server_name_;
    std::array<gnutls_typed_vdata_st, 2> expectations_{};
    rt::Handle<gnutls_session_int, gnutls_deinit> session_;
};

}  // namespace quic
