#include "pavrinel-quic/tls.h"

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "rt/text.h"
#include "vadro_common/net/tls/server_name.h"

namespace quic {
namespace {

constexpr char PRIORITIES[] =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305";

unsigned char* unconst(const char* text) {
    return rt::u8(const_cast<char*>(text));
}

}  // namespace

Result<> checked(int gnutls_status) {
    return gnutls_status < 0 ? fail(gnutls_strerror(gnutls_status)) : ok();
}

Result<std::shared_ptr<Credentials>> Credentials::create() {
    auto credentials = std::make_shared<Credentials>();
    gnutls_certificate_credentials_t handle = nullptr;
    TRY(checked(gnutls_certificate_allocate_credentials(&handle)));
    credentials->handle.reset(handle);
    return credentials;
}

Result<std::unique_ptr<TlsSession>> TlsSession::create(unsigned side, std::shared_ptr<const Credentials> credentials) {
    auto tls = std::make_unique<TlsSession>();
    gnutls_session_t session = nullptr;
    TRY(checked(gnutls_init(&session, side | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS)));
    tls->session_.reset(session);
    tls->credentials_ = std::move(credentials);

    const auto adapt_to_quic = side == GNUTLS_CLIENT ? ngtcp2_crypto_gnutls_configure_client_session
                                                     : ngtcp2_crypto_gnutls_configure_server_session;
    const gnutls_datum_t protocol{.data = unconst(ALPN.data()), .size = ALPN.size()};
    TRY(checked(adapt_to_quic(session)));
    TRY(checked(gnutls_priority_set_direct(session, PRIORITIES, nullptr)));
    TRY(checked(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, tls->credentials_->handle.get())));
    TRY(checked(gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY)));
    return tls;
}

Result<> TlsSession::expect_server(std::string name) {
    TRY(vadro_common::check_server_name(name));
    server_name_ = std::move(name);
    expectations_ = {{{.type = GNUTLS_DT_DNS_HOSTNAME, .data = unconst(server_name_.c_str())},
                      {.type = GNUTLS_DT_KEY_PURPOSE_OID, .data = unconst(GNUTLS_KP_TLS_WWW_SERVER)}}};
    gnutls_session_set_verify_cert2(get(), expectations_.data(), static_cast<unsigned>(expectations_.size()), 0);
    // An address is checked against the certificate's addresses, but is never sent as the server's name.
    if (rt::parse_ip(server_name_)) return ok();
    return checked(gnutls_server_name_set(get(), GNUTLS_NAME_DNS, server_name_.data(), server_name_.size()));
}

bool TlsSession::agreed_on_protocol() const {
    gnutls_datum_t name{};
    return gnutls_alpn_get_selected_protocol(get(), &name) == 0 && rt::byte_view(name.data, name.size) == ALPN;
}

std::optional<std::string> TlsSession::certificate_flaw() const {
    static constexpr unsigned NOT_VERIFIED_YET = ~0U;
    const unsigned status = gnutls_session_get_verify_cert_status(get());
    if (status == 0 || status == NOT_VERIFIED_YET) return std::nullopt;

    gnutls_datum_t text{};
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) != 0) return std::nullopt;
    const rt::Defer release([&] { gnutls_free(text.data); });
    return std::string(rt::trim(rt::byte_view(text.data, text.size)));
}

}  // namespace quic
