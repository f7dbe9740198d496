// HTTP requests to the management server and the control plane, through the user's proxy if there is one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rt/prelude.h"

namespace kelvoran::management {

/// The longest body taken in an answer.
inline constexpr std::size_t LARGEST_ANSWER = 16 << 20;

struct HttpRequest {
    std::string url;
    /// With a body it is a POST of JSON, without one a GET.
    std::optional<std::string> body;
    /// Each as "Name: value".
    std::vector<std::string> headers;
    Duration timeout = 12s;
};

struct HttpResponse {
    int status = 0;
    Bytes body;

    bool is_success() const { return status >= 200 && status < 300; }
};

/// Blocks. Any answer is a success, whatever its status; redirects are not followed. No error repeats the URL or a
/// header, since either may hold a secret.
Result<HttpResponse> http_request(const HttpRequest& request);

}  // namespace kelvoran::management
