// Which way of speaking TLS has worked for each endpoint, so that later connections go straight to it.
// It is shared by all threads and lasts until the process ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vadro_common {

/// `PlatformTls` follows the system's TLS settings and trust; `PortableTls` brings its own (see tls_pipe.h).
enum class TlsType : std::uint8_t { Plain, PlatformTls, PortableTls };

std::string_view to_string(TlsType type);

/// The cache's key: host and port as they are written in `url`.
std::string_view get_domain_and_port_from_url(std::string_view url);

/// Records what worked. "ws://" and "http://" URLs have nothing to record.
void upsert_tls_cache(std::string_view url, TlsType type, bool accept_invalid_cert);

std::optional<TlsType> get_cached_tls_type(std::string_view url);

/// False: verify the certificate. True: don't. Nothing: verify, and if that fails try again without.
/// Always false unless the user has allowed that fallback.
std::optional<bool> get_cached_tls_accept_invalid_cert(std::string_view url);

void reset_tls_cache();

struct TlsChoice {
    TlsType type = TlsType::PortableTls;
    bool accept_invalid_cert = false;
};

/// The ways to try for one URL, in order: what the cache remembers or else the portable client and then the
/// platform's, each verifying first and then, if the user allows it, not verifying.
class TlsAttempts {
public:
    explicit TlsAttempts(std::string url);

    TlsChoice current() const { return {.type = type_, .accept_invalid_cert = accept_invalid_.value_or(false)}; }

    /// Moves on after `current` has failed. False if nothing is left to try.
    bool advance();

    /// Records that `current` has worked.
    void remember() const;

private:
    std::string url_;
    std::optional<TlsType> cached_type_;
    std::optional<bool> cached_accept_invalid_;
    TlsType type_;
    std::optional<bool> accept_invalid_;
};

}  // namespace vadro_common
