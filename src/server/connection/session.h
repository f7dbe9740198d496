// The collaborators of an authorized connection. None of them exists before the login, so nothing that they do can.
//
// A new kind of work becomes a member here. Its messages are routed in dispatch.cpp, and what it waits for is a branch
// of `Connection::serve`.
#pragma once

#include <optional>

#include "server/connection/access/authed_conn_id.h"
#include "server/connection/access/scope_guard.h"
#include "server/connection/context.h"
#include "server/connection/control/input.h"
#include "server/connection/control/privacy.h"
#include "server/connection/files/file_transfers.h"
#include "server/connection/liveness.h"
#include "server/connection/media/displays.h"
#include "server/connection/media/subscriptions.h"
#include "server/connection/media/video_out.h"
#include "server/connection/media/voice_call.h"
#include "server/connection/tunnel.h"
#include "server/terminal/proxy.h"

namespace kelvoran::server {

/// Lives on the connection's strand, but is destroyed on the blocking pool while the connection waits: a member's
/// destructor may join a thread or wait for the desktop.
struct Session {
    explicit Session(ConnectionContext& context);
    ~Session();

    /// The answer to the login: what this host is and has, or why its displays can't be listed.
    Task<vadro::LoginResponse> describe_host();
    /// Begins the work that the peer came for, once it has that answer.
    Task<> start();
    /// After a permission or an option has changed.
    void on_rights_changed();
    /// Once a second.
    void tick(Instant now);

    ConnectionContext& context;
    const SessionScope scope;

    AuthedConnID authed{context};
    ScopeGuard scope_guard{context};
    IdleLimit idle_limit;
    // These two for a desktop or a camera.
    std::optional<Displays> displays;
    std::optional<VideoOut> video;
    /// Ends before `video`, so that no service waits for a viewer that has gone.
    Subscriptions subscriptions{context};
    VoiceCall voice_call{context, subscriptions};
    Privacy privacy{context};
    /// For a desktop.
    std::optional<PeerInput> input;
    // Each for the kind of session that it is named after.
    std::optional<FileTransfers> files;
    std::optional<TerminalServiceProxy> terminal;
    std::optional<MuxTunnel> tunnel;
};

}  // namespace kelvoran::server
