#include "server/connection/context.h"

#include "server/connection/access/scope.h"
#include "server/login/recent_sessions.h"
#include "vadro_common/version.h"

namespace kelvoran::server {

SessionScope ConnectionContext::scope() const {
    return requested_scope(lr);
}

bool ConnectionContext::peer_is_at_least(std::string_view version) const {
    return vadro_common::get_version_number(lr.version()) >= vadro_common::get_version_number(version);
}

void ConnectionContext::send(vadro::Misc misc) {
    vadro::Message message;
    *message.mutable_misc() = std::move(misc);
    send(message);
}

void ConnectionContext::send(vadro::TerminalResponse response) {
    vadro::Message message;
    *message.mutable_terminal_response() = std::move(response);
    send(message);
}

void ConnectionContext::send_permission(const PermissionSwitch& permission) {
    vadro::Misc misc;
    auto& info = *misc.mutable_permission_info();
    info.set_permission(static_cast<vadro::PermissionInfo::Permission>(permission.wire_number));
    info.set_enabled(permissions.*permission.field);
    send(std::move(misc));
}

void ConnectionContext::send_close_reason_no_retry(std::string reason) {
    check_remove_session(id(), session_key());
    vadro::Misc misc;
    misc.set_close_reason(std::move(reason));
    send(std::move(misc));
}

void ConnectionContext::report_to_manager(bool authorized) const {
    manager.send(ipc::Data::Login{
        .id = id(),
        .is_file_transfer = lr.has_file_transfer(),
        .is_view_camera = lr.has_view_camera(),
        .is_terminal = lr.has_terminal(),
        .peer_id = lr.my_id(),
        .name = lr.my_name(),
        .avatar = lr.avatar(),
        .authorized = authorized,
        .port_forward = lr.has_port_forward() ? normalize_port_forward_target(lr.port_forward()).address : "",
        .keyboard = permissions.keyboard,
        .clipboard = permissions.clipboard,
        .audio = permissions.audio,
        .file = permissions.file,
        .file_transfer_enabled = permissions.file,
        .restart = permissions.restart,
        .recording = permissions.recording,
        .block_input = permissions.block_input,
        .privacy_mode = permissions.privacy_mode,
    });
}

void ConnectionContext::close(Ending how) {
    if (!ending) ending = std::move(how);
}

}  // namespace kelvoran::server
