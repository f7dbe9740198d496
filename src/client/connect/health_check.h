// A link to the rendezvous server that says, by being open, that the user's session is still running.
#pragma once

#include "client/connect/connection.h"
#include "rt/job.h"

namespace kelvoran::client {

/// Opens the link if the server has asked for one. It closes when the job is dropped; its failure disturbs nothing.
rt::Job<> hc_connection(const ConnectOutcome& outcome);

}  // namespace kelvoran::client
