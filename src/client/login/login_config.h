// What one session knows about its peer: how to reach it, how to log in, and what it has said about itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/message.h"
#include "client/login/peer_target.h"
#include "prask/codec_format.h"
#include "rt/prelude.h"
#include "vadro_common/config/peer_config.h"
#include "vadro_common/rendezvous.h"

namespace kelvoran::client {

/// Where the session's password hash came from, which decides whether it may be written to the peer's file.
namespace password_origin {
struct Unset {};
struct AddressBookHash {
    Bytes hash;
};
struct SharedBookPassword {
    std::string password;
};
}  // namespace password_origin

using PasswordOrigin =
    std::variant<password_origin::Unset, password_origin::AddressBookHash, password_origin::SharedBookPassword>;

/// A plain record that outlives each connection of its session. It is shared behind `Interface::login_config`, whose
/// lock is not recursive: copy values out before sending anything or showing a box.
struct LoginConfigHandler {
    using PeerConfig = vadro_common::config::PeerConfig;
    using Resolution = vadro_common::config::Resolution;

    /// The state at the start of a session with the peer that the user named as `target`. Reads the peer's file.
    static LoginConfigHandler for_peer(std::string_view target, vadro::ConnType conn_type = vadro::DEFAULT_CONN);

    // The peer and the way to it.
    std::string id;
    std::optional<AltServer> alt_server;
    vadro::ConnType conn_type = vadro::DEFAULT_CONN;
    PeerConfig config;
    bool user_forced_relay = false;
    bool policy_relay = false;  ///< The user or a proxy demands a relay.
    bool force_relay = false;   ///< As `policy_relay`, or WebSocket leaves no other way.
    std::optional<std::string> switch_uuid;

    // The login.
    std::uint64_t session_id = 0;
    vadro::Hash hash;  ///< The host's last challenge.
    Bytes password;    ///< The salted hash, kept for reconnecting.
    PasswordOrigin password_origin;
    std::optional<std::string> shared_book_password;  ///< For the next challenge only.
    bool remember = false;

    // The current connection.
    std::optional<bool> direct;
    bool received = false;

    // What the host has told us.
    std::optional<vadro::PeerInfo> peer_info;
    std::int64_t version = 0;
    std::optional<vadro::Features> peer_features;
    vadro::SupportedEncoding peer_encoding;

    // Video.
    std::vector<prask::CodecFormat> unsupported_codecs;
    bool recording = false;
    bool recording_permitted = true;

    /// The id by which the peer knows itself.
    const std::string& real_id() const { return alt_server ? alt_server->real_id : id; }
    bool is_version_at_least(std::string_view oldest) const;
    /// What the host can do; nothing before the first login.
    const vadro::Features& features() const;

    std::string get_option(std::string_view key) const;
    bool get_toggle_option(std::string_view key) const;
    /// The folder last browsed as the peer's present user.
    std::string get_remote_dir() const;
    std::optional<Resolution> get_custom_resolution(int display) const;

    // These write the peer's file.

    /// Applies `change` to the file as it is now, which another session may have written, and adopts the result.
    void update_config(const std::function<void(PeerConfig&)>& change);
    void set_option(std::string_view key, std::string_view value);
    void set_custom_resolution(int display, std::optional<Resolution> resolution);
    /// Remembers what a successful login has taught us.
    void handle_peer_info(const vadro::PeerInfo& peer);

private:
    void update_remembered_password(Bytes& remembered) const;
};

}  // namespace kelvoran::client
