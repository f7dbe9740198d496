#include "connection_manager/connection_manager.h"

namespace kelvoran::cm {
namespace {

using ipc::Data;

Client client_from(Data::Login login, rt::Sender<Data> task_tx) {
    return {.id = login.id,
            .authorized = login.authorized,
            .is_file_transfer = login.is_file_transfer,
            .is_view_camera = login.is_view_camera,
            .is_terminal = login.is_terminal,
            .port_forward = std::move(login.port_forward),
            .name = std::move(login.name),
            .avatar = std::move(login.avatar),
            .peer_id = std::move(login.peer_id),
            .keyboard = login.keyboard,
            .clipboard = login.clipboard,
            .audio = login.audio,
            .file = login.file,
            .restart = login.restart,
            .recording = login.recording,
            .block_input = login.block_input,
            .privacy_mode = login.privacy_mode,
            .from_switch = login.from_switch,
            .task_tx = std::move(task_tx)};
}

}  // namespace

void ConnectionManager::authorize(std::int32_t id) {
    update(id, [](Client& client) { client.authorized = true; });
    send(id, Data::Authorize{});
}

void ConnectionManager::close(std::int32_t id) const {
    send(id, Data::Close{});
}

void ConnectionManager::switch_permission(std::int32_t id, std::string name, bool enabled) const {
    namespace config = vadro_common::config;
    if (config::get_builtin_option(config::keys::ENABLE_PERM_CHANGE_IN_ACCEPT_WINDOW) == "N") {
        LOG_INFO("blocked cm switch_permission by policy, conn_id={}, permission={}, enabled={}", id, name, enabled);
        return;
    }
    send(id, Data::SwitchPermission{.name = std::move(name), .enabled = enabled});
}

void ConnectionManager::add_connection(Data::Login login, rt::Sender<Data> task_tx) {
    const Client client = client_from(std::move(login), std::move(task_tx));
    {
        const auto clients = clients_.lock();
        std::erase_if(*clients, [&](const auto& entry) {
            return entry.second.disconnected && entry.second.peer_id == client.peer_id;
        });
        clients->insert_or_assign(client.id, client);
    }
    ui_.add_connection(client);
}

void ConnectionManager::end_connection(std::int32_t id, Ending ending) {
    if (ending == Ending::Remove) {
        clients_.lock()->erase(id);
    } else {
        update(id, [](Client& client) { client.disconnected = true; });
    }
    ui_.end_connection(id, ending);
}

void ConnectionManager::update(std::int32_t id, const std::function<void(Client&)>& change) {
    const auto clients = clients_.lock();
    if (const auto entry = clients->find(id); entry != clients->end()) change(entry->second);
}

void ConnectionManager::report(std::int32_t id) const {
    if (const auto client = find(id)) ui_.add_connection(*client);
}

std::optional<Client> ConnectionManager::find(std::int32_t id) const {
    const auto clients = clients_.lock();
    const auto entry = clients->find(id);
    if (entry == clients->end()) return std::nullopt;
    return entry->second;
}

void ConnectionManager::send(std::int32_t id, Data message) const {
    const auto client = find(id);
    if (client && !client->task_tx.send(std::move(message))) LOG_DEBUG("connection {} has ended", id);
}

}  // namespace kelvoran::cm
