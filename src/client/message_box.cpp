#include "client/message_box.h"

#include <algorithm>

#include "rt/text.h"

namespace kelvoran::client {
namespace {

/// Words of the errors that a second attempt would only repeat.
constexpr std::string_view LASTING_FAULTS[] = {
    "offline", "not exist", "failed", "resolve", "mismatch", "manually", "restricted", "incoming only", "not allowed",
};

/// System errors end in "(os error N)": a reset connection is 104 here and 10054 on Windows.
bool is_connection_reset(std::string_view text) {
    return text.contains("104") || text.contains("10054");
}

}  // namespace

bool is_worth_retrying(const MessageBox& box, RetryHints hints) {
    if (box.type != "error" || box.title != "Connection Error") {
        return false;
    }
    if (hints.relay_may_help && is_connection_reset(box.text)) {
        return true;
    }
    const std::string text = rt::to_lower(box.text);
    if (std::ranges::any_of(LASTING_FAULTS, [&](std::string_view word) { return text.contains(word); })) {
        return false;
    }
    const bool websocket_dropped = hints.over_websocket && text.contains("connection reset without closing handshake");
    return websocket_dropped || !text.contains("handshake");
}

}  // namespace kelvoran::client
