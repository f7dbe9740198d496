// What all collaborators of one connection share: who the peer is, what it may do, the ways to it and to the
// connection manager, and how to end. Everything else belongs to the collaborator that uses it.
#pragma once

#include <optional>
#include <string>

#include "base/message.h"
#include "server/connection/access/permissions.h"
#include "server/connection/audit.h"
#include "server/connection/manager_link.h"
#include "server/connection/peer_link.h"
#include "server/handshake.h"
#include "server/server.h"
#include "server/session_scope.h"

namespace kelvoran::server {

/// Whether this way of ending locks the screen, for a peer that has asked for that.
enum class ScreenLock : bool { Never, IfAsked };

struct Ending {
    std::string reason = "End";  ///< For the log.
    ScreenLock lock = ScreenLock::IfAsked;
};

/// The peer's own choices, which can only narrow what it is permitted.
struct SessionOptions {
    bool lock_after_session_end = false;
    bool show_remote_cursor = false;
    bool follow_remote_cursor = false;
    bool follow_remote_window = false;
    bool disable_audio = false;
    bool disable_clipboard = false;
    bool disable_keyboard = false;
    bool terminal_persistent = false;
    bool show_my_cursor = false;
};

/// Belongs to the connection's strand. Threads and services reach the peer through a copy of `inner`.
struct ConnectionContext {
    const ConnInner inner;
    const ServerPtr server;
    const Arrival arrival;
    PeerLink link;
    ManagerLink manager{};

    Permissions permissions = Permissions::initial(arrival.control_permissions);
    SessionOptions options{};
    /// The latest login request. It is the peer's word until the connection is authorized, and fixed from then on.
    vadro::LoginRequest lr{};
    Audit audit{inner.id(), arrival, lr};
    /// The target of a plain tunnel, reached just before the peer is admitted.
    std::optional<vadro_common::Stream> port_forward_socket{};
    /// Keeps the peer on show in the connection manager after it has left.
    bool chat_unanswered = false;
    /// Once set, the loop ends as soon as the running handler has returned.
    std::optional<Ending> ending{};

    std::int32_t id() const { return inner.id(); }
    std::string ip() const { return arrival.peer.ip.to_string(); }
    SessionScope scope() const;
    SessionKey session_key() const { return {lr.my_id(), lr.my_name(), lr.session_id()}; }
    bool peer_is_at_least(std::string_view version) const;

    // Permitted by the host and wanted by the peer.
    bool keyboard_enabled() const { return permissions.keyboard && !options.disable_keyboard; }
    bool clipboard_enabled() const { return permissions.clipboard && !options.disable_clipboard; }
    bool audio_enabled() const { return permissions.audio && !options.disable_audio; }
    bool sees_cursor() const { return keyboard_enabled() || options.show_remote_cursor; }

    void send(const vadro::Message& message) { link.send(message); }
    void send(vadro::Misc misc);
    void send(vadro::TerminalResponse response);
    /// Tells the peer the permission's present value.
    void send_permission(const PermissionSwitch& permission);
    /// Tells the peer not to reconnect by itself, and forgets its session so that it couldn't without a password.
    void send_close_reason_no_retry(std::string reason = "Closed manually by the peer");

    /// Shows the peer in the connection manager, or brings its entry up to date.
    void report_to_manager(bool authorized) const;

    /// The first call decides.
    void close(Ending how = {});
};

}  // namespace kelvoran::server
