// The self-signed certificate by which one end of one connection is known.
#pragma once

#include <memory>
#include <string>

#include "rt/prelude.h"

struct evp_pkey_st;
struct x509_st;

namespace rtc {

class Certificate {
public:
    /// With a fresh P-256 key.
    static Result<Certificate> generate();

    /// "sha-256 AB:CD:...", as it stands in SDP.
    std::string fingerprint() const;

    evp_pkey_st* key() const { return key_.get(); }
    x509_st* x509() const { return x509_.get(); }

private:
    std::shared_ptr<evp_pkey_st> key_;
    std::shared_ptr<x509_st> x509_;
};

/// False also when `fingerprint` names a hash function that is unknown or weaker than SHA-256.
bool has_fingerprint(const x509_st* certificate, std::string_view fingerprint);

/// Empties this thread's queue of OpenSSL errors into one that reads "`what`: reason".
Error openssl_error(std::string_view what);

}  // namespace rtc
