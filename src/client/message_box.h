// A question or notice for the user of a session.
#pragma once

#include <string>

namespace kelvoran::client {

/// Title and text are English, or keys of the translation tables: the interface's side translates them.
struct MessageBox {
    std::string type{};
    std::string title{};
    std::string text{};
    std::string link{};

    static MessageBox error(std::string text) { return {"error", "Error", std::move(text)}; }
    static MessageBox connection_error(std::string text) { return {"error", "Connection Error", std::move(text)}; }

    /// Names this box when it is withdrawn.
    std::string tag() const { return type + '-' + title + '-' + text + '-' + link; }

    bool operator==(const MessageBox&) const = default;
};

struct RetryHints {
    /// A direct link came up but carried nothing, so a relay may well work.
    bool relay_may_help = false;
    bool over_websocket = false;
};

/// Whether connecting again could end differently from what `box` reports.
bool is_worth_retrying(const MessageBox& box, RetryHints hints);

}  // namespace kelvoran::client
