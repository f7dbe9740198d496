// Requests to the management server. Where HTTP doesn't get through, the rendezvous server performs them.
#pragma once

#include <string>

#include "management/http_client.h"

namespace kelvoran::management {

/// Posts JSON. Any answer is a success, whatever its status. If both ways fail, the outcome is that of HTTP.
Task<Result<HttpResponse>> post_request_with_status(std::string url, std::string body);

}  // namespace kelvoran::management
