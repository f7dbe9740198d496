// Keeps an authorized peer within the kind of session that it logged in for.
#pragma once

#include <set>
#include <string>

#include "server/connection/context.h"

namespace kelvoran::server {

class ScopeGuard {
public:
    explicit ScopeGuard(ConnectionContext& context) : context_(context) {}

    /// Reports a message that it refuses, and closes the connection if the options say so.
    bool admits(const vadro::Message& message);

private:
    ConnectionContext& context_;
    std::set<std::string> reported_;
};

}  // namespace kelvoran::server
