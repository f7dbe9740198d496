// The head of an HTTP/1.x response, after which a proxy's tunnel or a WebSocket begins.
#pragma once

#include <string_view>
#include <vector>

#include "rt/text.h"
#include "vadro_common/net/byte_pipe.h"

namespace vadro_common {

inline constexpr std::string_view END_OF_HEAD = "\r\n\r\n";

/// Reads up to `END_OF_HEAD` and not a byte beyond. Stops short of it if the stream ends, or once it has read more
/// than `max_length`.
Task<Result<Bytes>> read_http_head(BytePipe& pipe, std::size_t max_length);

/// Points into the text that it was parsed from.
struct HttpHead {
    std::optional<int> status{};
    std::string_view reason{};
    std::vector<rt::TextPair> fields{};

    static Result<HttpHead> parse(std::string_view text, std::size_t max_fields);

    /// The value of the first field of that name; empty if there is none.
    std::string_view field(std::string_view name) const;
};

}  // namespace vadro_common
