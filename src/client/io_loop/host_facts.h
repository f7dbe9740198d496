// What the host's login answer says about its platform, and what follows from that for this connection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/login/login_config.h"
#include "client/message_box.h"

namespace kelvoran::client {

class HostFacts {
public:
    void set_peer_info(const vadro::PeerInfo& peer);

    /// Why the host can't serve a session of this kind, if it can't.
    std::optional<MessageBox> refusal_of(vadro::ConnType conn_type) const;

    /// The requests that bring back the virtual displays and the privacy mode of the last session with this peer.
    std::vector<vadro::Message> restore_requests(const LoginConfigHandler& login) const;

private:
    std::optional<MessageBox> check_terminal_support() const;
    std::optional<MessageBox> check_view_camera_support() const;
    bool supports_virtual_display() const;

    std::string platform_;
    std::int64_t version_ = 0;
    std::string idd_impl_;
    bool is_installed_ = false;
    bool supports_view_camera_ = false;
    bool supports_terminal_ = false;
};

}  // namespace kelvoran::client
