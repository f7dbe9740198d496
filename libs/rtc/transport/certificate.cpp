#include "rtc/transport/certificate.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <span>

#include "rt/text.h"
#include "rtc/transport/random.h"

namespace rtc {
namespace {

constexpr long DAY = 24 * 60 * 60;

struct HashFunction {
    std::string_view name;
    const EVP_MD* (*digest)();
};

constexpr std::array<HashFunction, 3> HASH_FUNCTIONS{
    {{"sha-256", EVP_sha256}, {"sha-384", EVP_sha384}, {"sha-512", EVP_sha512}}};

std::optional<std::string> fingerprint_by(const HashFunction& hash, const X509* certificate) {
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (X509_digest(certificate, hash.digest(), digest.data(), &size) != 1) return std::nullopt;
    return fmt::format("{} {:02X}", hash.name, fmt::join(std::span(digest).first(size), ":"));
}

bool sign(X509* certificate, EVP_PKEY* key) {
    X509_NAME* const name = X509_get_subject_name(certificate);
    return X509_set_version(certificate, X509_VERSION_3) &&
           ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), random<uint64_t>() >> 1) &&
           X509_gmtime_adj(X509_getm_notBefore(certificate), -DAY) &&
           X509_gmtime_adj(X509_getm_notAfter(certificate), 30 * DAY) &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, rt::u8("WebRTC"), -1, -1, 0) &&
           X509_set_issuer_name(certificate, name) && X509_set_pubkey(certificate, key) &&
           X509_sign(certificate, key, EVP_sha256()) > 0;
}

}  // namespace

Result<Certificate> Certificate::generate() {
    Certificate certificate;
    certificate.key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    certificate.x509_.reset(X509_new(), X509_free);
    if (!certificate.key_ || !certificate.x509_ || !sign(certificate.x509(), certificate.key())) {
        return fail(openssl_error("failed to make a certificate"));
    }
    return certificate;
}

std::string Certificate::fingerprint() const {
    return fingerprint_by(HASH_FUNCTIONS.front(), x509()).value_or("");
}

bool has_fingerprint(const X509* certificate, std::string_view fingerprint) {
    return std::ranges::any_of(HASH_FUNCTIONS, [&](const HashFunction& hash) {
        const auto actual = fingerprint_by(hash, certificate);
        return actual && rt::equals_ignore_case(*actual, fingerprint);
    });
}

Error openssl_error(std::string_view what) {
    const char* const reason = ERR_reason_error_string(ERR_peek_error());
    ERR_clear_error();
    return Error(reason ? reason : "unknown reason").context(what);
}

}  // namespace rtc
