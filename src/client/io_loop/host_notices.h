// What the host has to tell the user, or wants remembered: its own message boxes, privacy mode, and elevation.
#pragma once

#include <optional>
#include <span>

#include "client/io_loop/peer_link.h"
#include "client/session.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {

class HostNotices {
public:
    HostNotices(Session& session, PeerLink& link) : session_(session), link_(link) {}

    /// What the peer's file keeps of the host's words, bounded where a packet arrives: a packet that the host has let
    /// in may be of any length.
    static std::span<const vadro_common::LengthBound> kept_fields();

    void on_message_box(const vadro::MessageBox& box);

    /// False when another controller has taken the host into privacy mode, which ends this session.
    bool on_back_notification(const vadro::BackNotification& notification);

    /// Keeps the id under which a later session finds this one's terminals.
    void on_terminal_response(const vadro::TerminalResponse& response);

    /// Without `logon` it is the host's user who is asked.
    void request_elevation(const std::optional<data::ElevateWithLogon>& logon);
    /// For the members of `Misc` that tell of elevated windows and of our request.
    void on_elevation_news(const vadro::Misc& news);

private:
    void remember_privacy_mode(bool on, const std::string& impl_key);
    void show_while_input_is_blocked(bool blocked, const MessageBox& box);

    Session& session_;
    PeerLink& link_;
    bool elevation_requested_ = false;
};

}  // namespace kelvoran::client
