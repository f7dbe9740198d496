// Who is connected to this host, and the local user's say over each of them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ipc/data.h"
#include "rt/channel.h"
#include "rt/guarded.h"

namespace kelvoran::cm {

/// One connection as the interface shows it.
struct Client {
    std::int32_t id = 0;
    bool authorized = false;    ///< False while it waits for the local user's approval.
    bool disconnected = false;  ///< It has ended, but stays on show until the same peer returns.
    bool is_file_transfer = false;
    bool is_view_camera = false;
    bool is_terminal = false;
    std::string port_forward{};
    std::string name{};
    std::string avatar{};
    std::string peer_id{};

    // The permissions as they were at login. A later switch goes to the host connection and is not recorded here.
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool restart = false;
    bool recording = false;
    bool block_input = false;

    bool privacy_mode = false;
    bool from_switch = false;
    bool in_voice_call = false;
    bool incoming_voice_call = false;

    /// The way to the host connection; closed once that has ended.
    rt::Sender<ipc::Data> task_tx{};
};

/// What becomes of a client's record when its connection ends.
enum class Ending { Remove, KeepDisconnected };

/// What the interface is told. Calls come from the connection manager's strand, with no lock held, and must return
/// promptly.
class InvokeUiCM {
public:
    virtual ~InvokeUiCM() = default;

    /// A new client, or the whole new state of a known one.
    virtual void add_connection(const Client& client) = 0;
    virtual void end_connection(std::int32_t id, Ending ending) = 0;
    virtual void receive_chat(std::int32_t id, const std::string& text) = 0;
};

/// The registry of clients, for any thread. An unknown id is ignored everywhere.
class ConnectionManager {
public:
    explicit ConnectionManager(InvokeUiCM& ui) : ui_(ui) {}

    // The local user's actions. Each queues a message for the host connection and returns at once.

    void authorize(std::int32_t id);
    void close(std::int32_t id) const;
    /// Does nothing when the custom client forbids it. What the name means is up to the host connection.
    void switch_permission(std::int32_t id, std::string name, bool enabled) const;

    // What the host connections report.

    /// Replaces the record of the same id, and those of the same peer that are disconnected.
    void add_connection(ipc::Data::Login login, rt::Sender<ipc::Data> task_tx);
    void end_connection(std::int32_t id, Ending ending);
    void receive_chat(std::int32_t id, const std::string& text) const { ui_.receive_chat(id, text); }
    /// Changes a record without telling the interface. `change` runs under the registry's lock.
    void update(std::int32_t id, const std::function<void(Client&)>& change);
    /// Shows the interface the record as it is now.
    void report(std::int32_t id) const;

    std::optional<Client> find(std::int32_t id) const;
    void clear() { clients_.replace({}); }

private:
    void send(std::int32_t id, ipc::Data message) const;

    InvokeUiCM& ui_;
    rt::Guarded<std::map<std::int32_t, Client>> clients_;
};

}  // namespace kelvoran::cm
