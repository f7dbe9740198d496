#include "vadro_common/net/tls/verifier.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "rt/owner.h"

namespace vadro_common {
namespace {

constexpr std::string_view WEB_ROOTS[] = {
#include "vadro_common/net/tls/web_roots.inc"
};

constexpr char PORTABLE_CIPHERS[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

/// What a client that verifies nothing offers: an old server must not be turned away for its signature either.
constexpr char ANY_SIGNATURE_SCHEME[] =
    "rsa_pkcs1_sha1:ECDSA+SHA1:rsa_pkcs1_sha256:ecdsa_secp256r1_sha256:rsa_pkcs1_sha384:ecdsa_secp384r1_sha384:"
    "rsa_pkcs1_sha512:ecdsa_secp521r1_sha512:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:ed25519:ed448";

void add_web_roots(X509_STORE* store) {
    for (const auto pem : WEB_ROOTS) {
        const rt::Handle<BIO, BIO_free> text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        const rt::Handle<X509, X509_free> root(PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr));
        if (root) X509_STORE_add_cert(store, root.get());
    }
}

// Other threads may still be in a handshake when the process exits, so OpenSSL must not clean up behind them. Only
// its first initialisation can say so, and reading a certificate or starting libcurl would make one, hence before main.
[[maybe_unused]] const bool OPENSSL_STAYS_TILL_THE_END = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

SSL_CTX* new_context(TlsType type) {
    SSL_CTX* const context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    // The framing above tells a cut-off stream from a finished one, and many servers close without saying so.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (type == TlsType::PortableTls) {
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(context, PORTABLE_CIPHERS);
        add_web_roots(SSL_CTX_get_cert_store(context));
    }
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        LOG_WARN("native root CA certificate loading errors: {}", last_tls_error());
    }
    return context;
}

template <TlsType Type>
SSL_CTX* shared_context() {
    static SSL_CTX* const context = new_context(Type);
    return context;
}

/// An address is checked against the certificate's addresses, and is never sent as the server's name.
bool expect_server(SSL* ssl, const std::string& name) {
    if (rt::parse_ip(name)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return !name.empty() && SSL_set1_host(ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
}

}  // namespace

std::span<const std::string_view> web_root_certificates() {
    return WEB_ROOTS;
}

void SslDeleter::operator()(SSL* ssl) const {
    SSL_free(ssl);
}

Result<SslSession> new_client_session(TlsChoice choice, const std::string& server_name) {
    const bool portable = choice.type == TlsType::PortableTls;
    SslSession session(
        SSL_new(portable ? shared_context<TlsType::PortableTls>() : shared_context<TlsType::PlatformTls>()));
    if (!session) return fail(last_tls_error());
    SSL* const ssl = session.get();
    if (!expect_server(ssl, server_name)) return fail("invalid dns name");
    SSL_set_verify(ssl, choice.accept_invalid_cert ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    if (portable && choice.accept_invalid_cert) {
        SSL_set_security_level(ssl, 0);
        SSL_set1_sigalgs_list(ssl, ANY_SIGNATURE_SCHEME);
    }
    SSL_set_connect_state(ssl);
    return session;
}

Result<> trust_only(SSL& session, ByteView root) {
    const unsigned char* cursor = rt::u8(root.data());
    const rt::Handle<X509, X509_free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(root.size())));
    const rt::Handle<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    if (!certificate || !store || X509_STORE_add_cert(store.get(), certificate.get()) != 1) {
        return fail(last_tls_error());
    }
    // The chain may end at this certificate even if someone else has signed it.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    SSL_set1_verify_cert_store(&session, store.get());
    return ok();
}

Error last_tls_error() {
    const char* const reason = ERR_reason_error_string(ERR_peek_last_error());
    ERR_clear_error();
    return Error(reason != nullptr ? reason : "the TLS connection was closed");
}

}  // namespace vadro_common
