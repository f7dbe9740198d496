#include "rtc/transport/dtls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>

#include "rt/owner.h"

namespace rtc {
namespace {

constexpr long HANDSHAKE_MTU = 1200;
constexpr char CIPHERS[] = "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL";
constexpr char SRTP_PROFILES[] = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";
constexpr std::string_view SRTP_LABEL = "EXTRACTOR-dtls_srtp";

/// OpenSSL would wait a whole second before it repeats a lost flight.
constexpr unsigned FIRST_TIMEOUT_MICROS = 100'000;
constexpr unsigned MAX_TIMEOUT_MICROS = 4'000'000;

unsigned next_timeout(SSL*, unsigned previous_micros) {
    return std::clamp(2 * previous_micros, FIRST_TIMEOUT_MICROS, MAX_TIMEOUT_MICROS);
}

}  // namespace

struct DtlsCallbacks {
    static DtlsSession& session_of(BIO* bio) { return *static_cast<DtlsSession*>(BIO_get_data(bio)); }

    static int write(BIO* bio, const char* data, int size) {
        session_of(bio).handlers_.send_datagram(ByteView(data, size));
        return size;
    }

    static int read(BIO* bio, char* to, int room) {
        const ByteView datagram = std::exchange(session_of(bio).unread_, {});
        BIO_clear_retry_flags(bio);
        if (!datagram.empty()) return static_cast<int>(datagram.copy(to, room));
        BIO_set_retry_read(bio);
        return -1;
    }

    /// A BIO that keeps datagrams apart and copies none on the way out.
    static const BIO_METHOD* datagrams() {
        static const BIO_METHOD* const method = [] {
            BIO_METHOD* const made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ICE datagrams");
            BIO_meth_set_write(made, write);
            BIO_meth_set_read(made, read);
            BIO_meth_set_ctrl(made, [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH; });
            return made;
        }();
        return method;
    }

    /// Takes the place of all chain validation: the fingerprint is the only thing that vouches for the peer.
    static int verify(X509_STORE_CTX* store, void* session) {
        const auto& expected = static_cast<DtlsSession*>(session)->peer_fingerprint_;
        if (has_fingerprint(X509_STORE_CTX_get0_cert(store), expected)) return 1;
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }

    static SSL* make_ssl(DtlsSession& session, const Certificate& certificate) {
        const rt::Handle<SSL_CTX, SSL_CTX_free> owner(SSL_CTX_new(DTLS_method()));
        SSL_CTX* const context = owner.get();
        const bool configured = context && SSL_CTX_set_min_proto_version(context, DTLS1_2_VERSION) &&
                                SSL_CTX_set_cipher_list(context, CIPHERS) &&
                                SSL_CTX_use_certificate(context, certificate.x509()) &&
                                SSL_CTX_use_PrivateKey(context, certificate.key()) &&
                                SSL_CTX_set_tlsext_use_srtp(context, SRTP_PROFILES) == 0;
        if (!configured) return nullptr;
        SSL_CTX_set_options(context, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_set_cert_verify_callback(context, verify, &session);
        return SSL_new(context);
    }
};

DtlsSession::DtlsSession(DtlsRole role, std::string peer_fingerprint, Handlers handlers)
    : role_(role), peer_fingerprint_(std::move(peer_fingerprint)), handlers_(std::move(handlers)) {}

DtlsSession::~DtlsSession() {
    if (phase_ == Phase::Connected) SSL_shutdown(ssl_.get());
    ERR_clear_error();
}

Result<> DtlsSession::start(const Certificate& certificate) {
    ssl_.reset(DtlsCallbacks::make_ssl(*this, certificate), SSL_free);
    BIO* const bio = ssl_ ? BIO_new(DtlsCallbacks::datagrams()) : nullptr;
    if (!bio) {
        phase_ = Phase::Ended;
        return fail(openssl_error("failed to set up DTLS"));
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_mtu(ssl_.get(), HANDSHAKE_MTU);
    DTLS_set_timer_cb(ssl_.get(), next_timeout);
    (role_ == DtlsRole::Client ? SSL_set_connect_state : SSL_set_accept_state)(ssl_.get());
    advance();
    return ok();
}

void DtlsSession::receive(ByteView datagram) {
    unread_ = datagram;
    advance();
    unread_ = {};
}

void DtlsSession::advance() {
    if (phase_ == Phase::Handshaking) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_.get());
        if (result == 1) {
            phase_ = Phase::Connected;
            retransmission_.stop();
            handlers_.on_connected();
        } else if (SSL_get_error(ssl_.get(), result) != SSL_ERROR_WANT_READ) {
            end(fail(openssl_error("DTLS handshake failed")));
        } else if (timeval left{}; DTLSv1_get_timeout(ssl_.get(), &left) == 1) {
            retransmission_.start(std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec));
        }
    }
    read_records();
}

void DtlsSession::read_records() {
    std::array<char, SSL3_RT_MAX_PLAIN_LENGTH> record;
    while (phase_ == Phase::Connected) {
        ERR_clear_error();
        const int size = SSL_read(ssl_.get(), record.data(), record.size());
        if (size > 0) {
            handlers_.on_data(ByteView(record.data(), size));
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), size);
        if (error == SSL_ERROR_WANT_READ) return;
        end(error == SSL_ERROR_ZERO_RETURN ? ok() : fail(openssl_error("DTLS failed")));
    }
}

void DtlsSession::retransmit() {
    if (DTLSv1_handle_timeout(ssl_.get()) < 0) return end(fail(openssl_error("DTLS handshake timed out")));
    advance();
}

void DtlsSession::end(Result<> result) {
    phase_ = Phase::Ended;
    retransmission_.stop();
    handlers_.on_end(std::move(result));
}

void DtlsSession::send(ByteView data) {
    if (phase_ == Phase::Connected) SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
}

Result<SrtpKeys> DtlsSession::export_srtp_keys() const {
    const SRTP_PROTECTION_PROFILE* const selected = SSL_get_selected_srtp_profile(ssl_.get());
    if (!selected) return fail("the peer agreed to no SRTP profile");
    const bool gcm = selected->id == SRTP_AEAD_AES_128_GCM;
    constexpr size_t KEY = 16;
    const size_t salt = gcm ? 12 : 14;

    // Both keys come first, then both salts; the client's before the server's.
    Bytes material(2 * (KEY + salt), '\0');
    if (SSL_export_keying_material(ssl_.get(), rt::u8(material.data()), material.size(), SRTP_LABEL.data(),
                                   SRTP_LABEL.size(), nullptr, 0, 0) != 1) {
        return fail(openssl_error("failed to export the SRTP keys"));
    }
    const auto key_and_salt = [&](size_t side) {
        return material.substr(side * KEY, KEY) + material.substr(2 * KEY + side * salt, salt);
    };
    const size_t own_side = role_ == DtlsRole::Client ? 0 : 1;
    return SrtpKeys{.profile = gcm ? SrtpProfile::Aes128Gcm : SrtpProfile::Aes128CmSha1,
                    .outbound = key_and_salt(own_side),
                    .inbound = key_and_salt(1 - own_side)};
}

}  // namespace rtc
