// The ways in which using a proxy fails, and how each reads.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "rt/prelude.h"

namespace vadro_common {

enum class ProxyError {
    IoError,
    TargetParseError,
    HttpParseError,
    MaximumResponseHeaderLengthExceeded,
    EndOfFile,
    UrlBadScheme,
    UrlParseScheme,
    NoHttpCode,
    HttpCode200,
    AddressResolutionFailed,
    PlatformTlsError,
};

template <class Detail = std::string_view>
rt::Failure proxy_failure(ProxyError error, const Detail& detail = {}) {
    constexpr auto TEXTS = std::to_array<std::string_view>({
        "IO Error: ",
        "Target parse error: ",
        "HTTP parse error: ",
        "The maximum response header length is exceeded: ",
        "The end of file is reached",
        "The url is error: ",
        "The url parse error: ",
        "No HTTP code was found in the response",
        "The HTTP code is not equal 200: ",
        "The proxy address resolution failed: ",
        "The native tls error: ",
    });
    return fail("{}{}", TEXTS[std::to_underlying(error)], detail);
}

/// `result`, with its failure told as the cause of `error`.
template <class T>
Result<T> or_proxy_error(ProxyError error, Result<T> result) {
    if (!result) return proxy_failure(error, result.error());
    return result;
}

}  // namespace vadro_common
