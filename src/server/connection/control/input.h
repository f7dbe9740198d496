// Passes on as much of a peer's keyboard and mouse as its permissions allow.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/connection/context.h"
#include "server/connection/control/input_thread.h"
#include "server/connection/control/retina.h"

namespace kelvoran::server {

/// The opaque ARGB colour of a peer's pointer on the whiteboard, the same in every session.
std::uint32_t peer_color(std::string_view peer_id, std::string_view platform);

/// Only for a session that controls the desktop. Destroying it blocks until its thread has ended.
class PeerInput {
public:
    PeerInput(ConnectionContext& context, const Retina& retina);

    void on_mouse(vadro::MouseEvent event);
    void on_key(vadro::KeyEvent event);
    void on_pointer(vadro::PointerDeviceEvent event);
    /// Types the password and Return, but only into the login window or the lock screen.
    Task<> on_os_login(std::string password);

    /// A peer that loses the keyboard can no longer let go of its keys, which would repeat for minutes.
    void on_rights_changed();

    /// Acknowledged once the desktop has acted on all input before it.
    void on_fence(std::int64_t seq);
    /// Acknowledged with the first frame of the display that can show the effect.
    void on_frame_fence(std::int64_t seq, std::size_t display);

private:
    ConnectionContext& context_;
    const Retina& retina_;
    const std::uint32_t color_;
    InputThread thread_;
};

}  // namespace kelvoran::server
