// What the code that connects and logs in asks of the session that it works for.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "client/data.h"
#include "client/login/login_config.h"
#include "client/message_box.h"
#include "rt/guarded.h"
#include "rt/prelude.h"

namespace kelvoran::client {

/// Any thread may call any member, as long as it does not hold `login_config()`.
class Interface {
public:
    explicit Interface(LoginConfigHandler login) : login_config_(std::move(login)) {}
    virtual ~Interface() = default;

    /// Hands a command to the loop of the current connection. Without one the command is dropped.
    virtual void send(Data command) = 0;
    virtual void msgbox(const MessageBox& box) = 0;

    /// The login state, locked for as long as the result lives: never across a `co_await` or another member.
    auto login_config() { return login_config_.lock(); }
    auto login_config() const { return login_config_.lock(); }

    void send_message(vadro::Message message) { send(data::SendMessage{std::move(message)}); }

    std::string get_id() const { return login_config()->id; }
    bool is_force_relay() const { return login_config()->force_relay; }
    bool is_policy_relay() const { return login_config()->policy_relay; }
    /// Tells the servers that this connection reverses an earlier one; empty for an ordinary connection.
    std::string get_switch_code() const;

    void update_direct(std::optional<bool> direct) { login_config()->direct = direct; }
    void update_received(bool received) { login_config()->received = received; }

    /// Tells the user that the connection could not be made, or has broken.
    void on_establish_connection_error(const Error& error);
    /// The same for what the session's work threw, a failed allocation above all. Memory may still be short then, so
    /// the reason is in the log whatever becomes of the box, and nothing is thrown.
    void on_session_failure(const std::exception_ptr& failure) noexcept;

private:
    rt::Guarded<LoginConfigHandler> login_config_;
};

}  // namespace kelvoran::client
