#include "vadro_common/net/tls/tls_cache.h"

#include <map>

#include "rt/guarded.h"
#include "rt/text.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/keys.h"

namespace vadro_common {
namespace {

using Choices = std::map<std::string, TlsChoice, std::less<>>;

rt::Guarded<Choices>& cache() {
    static auto* instance = new rt::Guarded<Choices>;
    return *instance;
}

bool is_plain(std::string_view url) {
    return url.starts_with("ws://") || url.starts_with("http://");
}

std::optional<TlsChoice> cached_choice(std::string_view url) {
    if (is_plain(url)) return TlsChoice{.type = TlsType::Plain};
    const auto choices = cache().lock();
    const auto found = choices->find(get_domain_and_port_from_url(url));
    return found == choices->end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

std::string_view to_string(TlsType type) {
    switch (type) {
        case TlsType::Plain: return "Plain";
        case TlsType::PlatformTls: return "PlatformTls";
        case TlsType::PortableTls: return "PortableTls";
    }
    std::unreachable();
}

std::string_view get_domain_and_port_from_url(std::string_view url) {
    if (const auto pieces = rt::split_once(url, "://")) url = pieces->second;
    // The path goes first: an "@" in it must not make one host stand in for another.
    url = url.substr(0, url.find_first_of("/?"));
    if (const auto pieces = rt::rsplit_once(url, "@")) url = pieces->second;
    return url;
}

void upsert_tls_cache(std::string_view url, TlsType type, bool accept_invalid_cert) {
    if (is_plain(url)) return;
    cache().lock()->insert_or_assign(std::string(get_domain_and_port_from_url(url)),
                                     TlsChoice{.type = type, .accept_invalid_cert = accept_invalid_cert});
}

std::optional<TlsType> get_cached_tls_type(std::string_view url) {
    return cached_choice(url).transform([](TlsChoice choice) { return choice.type; });
}

std::optional<bool> get_cached_tls_accept_invalid_cert(std::string_view url) {
    if (!config::Config::get_bool_option(config::keys::ALLOW_INSECURE_TLS_FALLBACK)) return false;
    return cached_choice(url).transform([](TlsChoice choice) { return choice.accept_invalid_cert; });
}

void reset_tls_cache() {
    cache().lock()->clear();
}

TlsAttempts::TlsAttempts(std::string url)
    : url_(std::move(url)),
      cached_type_(get_cached_tls_type(url_)),
      cached_accept_invalid_(get_cached_tls_accept_invalid_cert(url_)),
      type_(cached_type_.value_or(TlsType::PortableTls)),
      accept_invalid_(cached_accept_invalid_) {}

bool TlsAttempts::advance() {
    if (!accept_invalid_.has_value()) {
        accept_invalid_ = true;
        return true;
    }
    if (type_ != TlsType::PortableTls || cached_type_) return false;
    type_ = TlsType::PlatformTls;
    accept_invalid_ = cached_accept_invalid_;
    return true;
}

void TlsAttempts::remember() const {
    upsert_tls_cache(url_, type_, current().accept_invalid_cert);
}

}  // namespace vadro_common
