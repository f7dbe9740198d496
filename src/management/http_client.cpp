#include "management/http_client.h"

#include <curl/curl.h>

#include "rt/owner.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/proxy/proxy.h"
#include "vadro_common/net/tls/tls_cache.h"

namespace kelvoran::management {
namespace {

using vadro_common::ProxyScheme;

size_t append_answer(char* data, size_t, size_t size, void* context) {
    auto& body = *static_cast<Bytes*>(context);
    if (body.size() + size > LARGEST_ANSWER) return CURL_WRITEFUNC_ERROR;
    body.append(data, size);
    return size;
}

long proxy_type(ProxyScheme::Kind kind) {
    switch (kind) {
        case ProxyScheme::Kind::Http: return CURLPROXY_HTTP;
        case ProxyScheme::Kind::Https: return CURLPROXY_HTTPS;
        case ProxyScheme::Kind::Socks5: return CURLPROXY_SOCKS5_HOSTNAME;
    }
    std::unreachable();
}

class Transfer {
public:
    Result<> prepare(const HttpRequest& request) {
        if (!easy_) return fail("cannot start an HTTP request");
        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(rt::to_millis(request.timeout)));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_WRITEFUNCTION, append_answer);
        set(CURLOPT_WRITEDATA, &response_.body);
        if (request.body) {
            set(CURLOPT_POSTFIELDS, request.body->data());
            set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
            TRY(add_header("Content-Type: application/json"));
        }
        for (const auto& header : request.headers) TRY(add_header(header));
        set(CURLOPT_HTTPHEADER, headers_.get());
        return use_proxy_setting();
    }

    Result<HttpResponse> perform(const std::string& url) {
        vadro_common::TlsAttempts tls(url);
        CURLcode code = attempt(tls.current());
        while (code == CURLE_PEER_FAILED_VERIFICATION && tls.advance()) code = attempt(tls.current());
        if (code != CURLE_OK) return fail(curl_easy_strerror(code));
        tls.remember();

        long status = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        response_.status = static_cast<int>(status);
        return std::move(response_);
    }

private:
    static CURL* make_handle() {
        static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return ready ? curl_easy_init() : nullptr;
    }

    void set(CURLoption option, auto value) { curl_easy_setopt(easy_.get(), option, value); }

    Result<> add_header(const std::string& header) {
        if (header.find_first_of("\r\n") != std::string::npos) return fail("invalid HTTP header");
        headers_.reset(curl_slist_append(headers_.release(), header.c_str()));
        return ok();
    }

    Result<> use_proxy_setting() {
        const auto setting = vadro_common::config::Config::get_socks();
        if (!setting) return ok();
        const auto proxy = TRY(ProxyScheme::from_setting(*setting));
        set(CURLOPT_PROXY, proxy.get_host_and_port().c_str());
        set(CURLOPT_PROXYTYPE, proxy_type(proxy.kind));
        set(CURLOPT_NOPROXY, "");
        if (proxy.auth) {
            set(CURLOPT_PROXYUSERNAME, proxy.auth->username.c_str());
            set(CURLOPT_PROXYPASSWORD, proxy.auth->password.c_str());
        }
        return ok();
    }

    CURLcode attempt(vadro_common::TlsChoice tls) {
        set(CURLOPT_SSL_VERIFYPEER, tls.accept_invalid_cert ? 0L : 1L);
        set(CURLOPT_SSL_VERIFYHOST, tls.accept_invalid_cert ? 0L : 2L);
        return curl_easy_perform(easy_.get());
    }

    HttpResponse response_;
    rt::Handle<curl_slist, curl_slist_free_all> headers_;
    rt::Handle<CURL, curl_easy_cleanup> easy_{make_handle()};
};

}  // namespace

Result<HttpResponse> http_request(const HttpRequest& request) {
    Transfer transfer;
    TRY(transfer.prepare(request));
    return transfer.perform(request.url);
}

}  // namespace kelvoran::management
