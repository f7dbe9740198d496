// A connection's hold on its terminal service.
#pragma once

#include "server/terminal/registry.h"

namespace kelvoran::server {

class TerminalServiceProxy {
public:
    /// Of one service. Each is a shell.
    static constexpr std::size_t MAX_TERMINALS = 32;

    /// An empty `service_id` starts a new service.
    TerminalServiceProxy(TerminalServices& services, std::string service_id, std::int32_t conn_id, bool persistent);
    TerminalServiceProxy(const TerminalServiceProxy&) = delete;
    ~TerminalServiceProxy();

    void set_persistent(bool persistent);

    /// Gives the answer to an action that has failed. All other answers come through `responses`.
    Task<std::optional<vadro::TerminalResponse>> handle_action(const vadro::TerminalAction& action);

    /// Never finishes. The shells wait while it is full.
    rt::Receiver<vadro::TerminalResponse>& responses() { return responses_.receiver; }

private:
    Task<Result<>> open(const vadro::OpenTerminal& request);
    Result<> check_room_for_terminal() const;
    Result<> attach(std::int32_t terminal_id, TerminalSession session, platform::TerminalSize size);
    Result<> act_on_open_terminal(const vadro::TerminalAction& action);
    Result<> send(std::int32_t terminal_id, TerminalCommand command);
    /// A closed session if there is no such terminal. Fails once another connection has taken the service.
    Result<TerminalSession> find(std::int32_t terminal_id) const;

    TerminalServices& services_;
    const std::string service_id_;
    const std::int32_t conn_id_;
    const SharedTerminalService service_;
    rt::Channel<vadro::TerminalResponse> responses_;
};

}  // namespace kelvoran::server
