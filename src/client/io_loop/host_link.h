// From a session's peer id to a link that may be logged in on. Each step gives nothing if it fails, which the user has
// then been told, or if the user gives up.
#pragma once

#include <memory>

#include "client/io_loop/peer_link.h"
#include "client/session.h"
#include "rt/job.h"
#include "trusted_devices/client.h"

namespace kelvoran::client {

struct HostLink {
    std::unique_ptr<PeerLink> link;
    std::optional<trusted_devices::client::Session> trusted;
    rt::Job<> health_check;
};

Task<std::optional<ConnectOutcome>> connect_to_host(std::shared_ptr<Session> session);

/// Reports the link to the interface and, if it is less safe than the user would expect, asks whether to go on.
Task<std::optional<HostLink>> accept_link(Session& session, ConnectOutcome outcome, rt::Receiver<Data>& commands);

}  // namespace kelvoran::client
