#include "vadro_common/net/proxy/http_connect.h"

#include "vadro_common/crypto.h"
#include "vadro_common/net/http_head.h"
#include "vadro_common/net/proxy/proxy_error.h"

namespace vadro_common {
namespace {

using enum ProxyError;

constexpr std::size_t MAX_REPLY_LENGTH = 4096;
constexpr std::size_t MAX_REPLY_FIELDS = 16;

std::string make_request(const TargetAddr& target, const std::optional<ProxyAuth>& auth) {
    auto request = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n", to_string(target));
    if (auth) {
        const auto credentials = crypto::base64_encode(auth->username + ':' + auth->password);
        request += fmt::format("Proxy-Authorization: Basic {}\r\n", credentials);
    }
    return request + "\r\n";
}

Result<> check_reply(std::string_view reply) {
    if (reply.size() > MAX_REPLY_LENGTH) return proxy_failure(MaximumResponseHeaderLengthExceeded, reply.size());
    if (!rt::is_utf8(reply)) return proxy_failure(IoError, "stream did not contain valid UTF-8");
    if (!reply.ends_with(END_OF_HEAD)) return proxy_failure(EndOfFile);
    const auto head = TRY(or_proxy_error(HttpParseError, HttpHead::parse(reply, MAX_REPLY_FIELDS)));
    if (!head.status) return proxy_failure(NoHttpCode);
    if (head.status != 200) return proxy_failure(HttpCode200, *head.status);
    return ok();
}

}  // namespace

Task<Result<>> http_connect(BytePipe& pipe, TargetAddr target, std::optional<ProxyAuth> auth) {
    const auto request = make_request(target, auth);
    CO_TRY(or_proxy_error(IoError, co_await write_all(pipe, request)));
    const auto reply = CO_TRY(or_proxy_error(IoError, co_await read_http_head(pipe, MAX_REPLY_LENGTH)));
    co_return check_reply(reply);
}

}  // namespace vadro_common
