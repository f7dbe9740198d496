#include "client/io_loop/host_facts.h"

#include "client/messages.h"
#include "common/json.h"
#include "rt/text.h"
#include "vadro_common/version.h"

namespace kelvoran::client {

using vadro_common::get_version_number;

void HostFacts::set_peer_info(const vadro::PeerInfo& peer) {
    platform_ = peer.platform();
    version_ = get_version_number(peer.version());
    if (peer.has_features()) supports_terminal_ = peer.features().terminal();

    Json additions = parse_json(peer.platform_additions()).value_or(Json());
    if (!additions.is_object()) return;
    is_installed_ = additions["is_installed"] == true;
    supports_view_camera_ = additions["support_view_camera"] == true;
    idd_impl_ = additions["idd_impl"].is_string() ? additions["idd_impl"].get<std::string>() : "";
}

std::optional<MessageBox> HostFacts::refusal_of(vadro::ConnType conn_type) const {
    if (conn_type == vadro::TERMINAL) return check_terminal_support();
    if (conn_type == vadro::VIEW_CAMERA) return check_view_camera_support();
    return std::nullopt;
}

std::optional<MessageBox> HostFacts::check_terminal_support() const {
    if (supports_terminal_) return std::nullopt;
    if (version_ < get_version_number("1.4.1")) {
        return MessageBox{
            .type = "error",
            .title = "Remote terminal not supported",
            .text = "Remote terminal is not supported by the remote side. Please upgrade to version 1.4.1 or higher.",
        };
    }
    return MessageBox::error("Remote terminal is not supported by the remote side");
}

std::optional<MessageBox> HostFacts::check_view_camera_support() const {
    if (supports_view_camera_) return std::nullopt;
    if (version_ < get_version_number("1.3.9") && (platform_ == "Linux" || platform_ == "Windows")) {
        return MessageBox{
            .type = "error",
            .title = "Download new version",
            .text = "upgrade_remote_kelvoran_client_to_{1.3.9}_tip",
        };
    }
    return MessageBox::error("view_camera_unsupported_tip");
}

bool HostFacts::supports_virtual_display() const {
    return is_installed_ && platform_ == "Windows" && (idd_impl_ == "amyuni_idd" || idd_impl_ == "kelvoran_idd");
}

std::vector<vadro::Message> HostFacts::restore_requests(const LoginConfigHandler& login) const {
    std::vector<vadro::Message> requests;
    if (login.conn_type == vadro::VIEW_CAMERA) return requests;

    const std::string virtual_displays = supports_virtual_display() ? login.get_option("virtual-display") : "";
    for (const std::string_view item : rt::split(virtual_displays, ',')) {
        const auto display = rt::parse<int>(item);
        if (!display) continue;
        requests.push_back(misc_message([&](vadro::Misc& misc) {
            misc.mutable_toggle_virtual_display()->set_display(*display);
            misc.mutable_toggle_virtual_display()->set_on(true);
        }));
    }

    const std::string privacy_impl = login.get_option(vadro_common::config::keys::PRIVACY_MODE_IMPL_KEY);
    const bool privacy_possible = login.is_version_at_least("1.2.4") &&
                                  (privacy_impl != "privacy_mode_impl_virtual_display" || supports_virtual_display());
    if (login.config.privacy_mode && privacy_possible) {
        requests.push_back(misc_message([&](vadro::Misc& misc) {
            misc.mutable_toggle_privacy_mode()->set_impl_key(privacy_impl);
            misc.mutable_toggle_privacy_mode()->set_on(true);
        }));
    }
    return requests;
}

}  // namespace kelvoran::client
