// A connection's entry among the authorized ones, and the host-wide state that depends on who is logged in.
#pragma once

#include <memory>

#include "rt/notifier.h"
#include "server/connection/context.h"

namespace kelvoran::server {

class AuthedConnID {
public:
    explicit AuthedConnID(const ConnectionContext& context);
    AuthedConnID(const AuthedConnID&) = delete;
    AuthedConnID& operator=(const AuthedConnID&) = delete;
    /// Blocks. The last peer to leave the desktop leaves it as the first one found it.
    ~AuthedConnID();

    /// Set when another connection has turned privacy mode on.
    rt::Latch& displaced() const { return *displaced_; }

private:
    const std::int32_t id_;
    const SessionScope scope_;
    const std::shared_ptr<rt::Latch> displaced_ = std::make_shared<rt::Latch>();
};

}  // namespace kelvoran::server
