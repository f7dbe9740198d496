// Which messages and options belong to which kind of session.
#pragma once

#include <optional>
#include <string>

#include "base/message.h"
#include "rt/prelude.h"
#include "server/session_scope.h"

namespace kelvoran::server {

SessionScope requested_scope(const vadro::LoginRequest& request);

/// Equal for two requests exactly when the same controller id asks for the same thing.
Bytes login_scope_of(const vadro::LoginRequest& request);

struct PortForwardTarget {
    std::string address{};  ///< "host:port"
    bool is_rdp = false;    ///< Asked for by that name rather than by its port.
};

PortForwardTarget normalize_port_forward_target(const vadro::PortForward& request);

/// Nothing when an authorized peer may send the message; otherwise its kind, as logs and audit records name it.
std::optional<std::string> authorized_scope_violation(SessionScope scope, const vadro::Message& message);

struct ScopedOptions {
    vadro::OptionMessage kept{};
    bool dropped_some = false;
};

/// Cuts the options down to those that mean something in the scope.
ScopedOptions scoped_options(SessionScope scope, const vadro::OptionMessage& options);

}  // namespace kelvoran::server
