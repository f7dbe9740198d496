// The message set of the local channels.
//
//     co_await connection.send(Data::ChatMessage{.text = "hello"});
//     if (const auto* chat = data.get_if<Data::ChatMessage>()) show(chat->text);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "desktop/privacy_mode.h"
#include "ipc/messages/fs.h"
#include "ipc/messages/input.h"
#include "ipc/messages/one_of.h"
#include "ipc/messages/whiteboard.h"
#include "rt/prelude.h"
#include "trusted_devices/authority.h"
#include "vadro_common/config/config.h"

namespace kelvoran::ipc {

using vadro_common::config::OptionMap;
using vadro_common::config::Socks5Server;

struct DataMembers {
    // Between a host connection and the connection manager.
    struct Login {
        int32_t id = 0;
        bool is_file_transfer = false;
        bool is_view_camera = false;
        bool is_terminal = false;
        std::string peer_id{};
        std::string name{};
        std::string avatar{};
        bool authorized = false;
        std::string port_forward{};
        bool keyboard = false;
        bool clipboard = false;
        bool audio = false;
        bool file = false;
        bool file_transfer_enabled = false;
        bool restart = false;
        bool recording = false;
        bool block_input = false;
        bool privacy_mode = false;
        bool from_switch = false;
    };
    struct ChatMessage {
        std::string text{};
    };
    struct SwitchPermission {
        std::string name{};
        bool enabled = false;
    };
    struct Authorize {};
    /// Ends the host connection; on the main channel, the process.
    struct Close {};
    /// The connection is over, but its peer should stay on show.
    struct Disconnected {};
    struct RawMessage {
        Bytes bytes{};  ///< An encoded `Message` for the peer.
    };
    struct PrivacyModeState {
        int32_t conn_id = 0;
        desktop::privacy_mode::PrivacyModeState state{};
        std::string impl_key{};
    };
    struct Theme {
        std::string theme{};
    };
    struct Language {
        std::string language{};
    };
    struct VoiceCallIncoming {};
    struct StartVoiceCall {};
    struct VoiceCallResponse {
        bool accepted = false;
    };
    struct CloseVoiceCall {
        std::string reason{};
    };
    struct FileTransferLog {
        std::string kind{};
        std::string log{};
    };
    struct CmErr {
        std::string error{};
    };

    // The connection manager's answers to file requests.
    struct ReadJobInitResult {
        int32_t id = 0;
        int32_t file_num = 0;
        bool include_hidden = false;
        int32_t conn_id = 0;
        std::expected<Bytes, std::string> result{};  ///< An encoded `FileDirectory`.
    };
    struct FileBlockFromCM {
        int32_t id = 0;
        int32_t file_num = 0;
        Bytes data{};  ///< Travels as a raw frame of its own after the message.
        bool compressed = false;
        int32_t conn_id = 0;
    };
    struct FileReadDone {
        int32_t id = 0;
        int32_t file_num = 0;
        int32_t conn_id = 0;
    };
    struct FileReadError {
        int32_t id = 0;
        int32_t file_num = 0;
        std::string err{};
        int32_t conn_id = 0;
    };
    struct FileDigestFromCM {
        int32_t id = 0;
        int32_t file_num = 0;
        uint64_t last_modified = 0;
        uint64_t file_size = 0;
        bool is_resume = false;
        int32_t conn_id = 0;
    };
    struct AllFilesResult {
        int32_t id = 0;
        int32_t conn_id = 0;
        std::string path{};
        std::expected<Bytes, std::string> result{};  ///< An encoded `FileDirectory`.
    };

    // The main channel. A request without its value asks for it; the answer is the same member with the value.
    struct SystemInfo {
        std::optional<std::string> text{};
    };
    struct ClickTime {
        int64_t time = 0;  ///< Milliseconds since the Unix epoch.
    };
    struct MouseMoveTime {
        int64_t time = 0;  ///< Milliseconds since the Unix epoch.
    };
    struct OnlineStatus {
        std::optional<std::pair<int64_t, bool>> status{};  ///< The online state, and whether the host key is confirmed.
    };
    struct Config {
        std::string name{};
        std::optional<std::string> value{};
    };
    struct Options {
        std::optional<OptionMap> options{};
    };
    struct NatType {
        std::optional<int32_t> nat_type{};
    };
    struct ConfirmedKey {
        std::optional<vadro_common::config::KeyPair> key_pair{};
    };
    struct Socks {
        std::optional<Socks5Server> socks{};
    };
    struct SocksWs {
        std::optional<std::pair<std::optional<Socks5Server>, std::string>>
            settings{};  ///< The proxy and "allow-websocket".
    };
    struct SyncConfig {
        std::optional<std::pair<vadro_common::config::Config, vadro_common::config::Config2>> records{};
    };
    struct TestRendezvousServer {};
    struct Deployed {};
    struct WaylandScreencastRestoreToken {
        std::string key{};
        std::string value{};  ///< "get" or "clear" in a request.
    };
    struct TrustedDeviceManagement {
        trusted_devices::authority::Request request{};
    };
    struct TrustedDeviceResponse {
        std::expected<trusted_devices::authority::Response, std::string> result{};
    };
    /// The answer to a write that was refused.
    struct SecurityConfigError {
        std::string error{};
    };
    struct HasNoActiveConns {
        std::optional<bool> idle{};
    };
    struct ControlPermissionsRemoteModify {
        std::optional<bool> allowed{};
    };

    // To other processes.
    struct UrlLink {
        std::string url{};
    };
    struct Whiteboard {
        std::string key{};
        CustomEvent event = CustomEvent::Clear{};
    };

    // Understood, but neither sent nor acted on by this program.
    struct UserSid {
        std::optional<uint32_t> sid{};
    };
    struct Test {};
    struct Empty {};
    struct ClipboardFileEnabled {
        bool enabled = false;
    };
    struct CheckHwcodec {};
    struct HwCodecConfig {
        std::optional<std::string> config{};
    };
    struct InstallOption {
        std::optional<std::pair<std::string, std::string>> option{};
    };

    using Members =
        TypeList<Login, ChatMessage, SwitchPermission, Authorize, Close, Disconnected, RawMessage, PrivacyModeState,
                 Theme, Language, VoiceCallIncoming, StartVoiceCall, VoiceCallResponse, CloseVoiceCall, FileTransferLog,
                 CmErr, ReadJobInitResult, FileBlockFromCM, FileReadDone, FileReadError, FileDigestFromCM,
                 AllFilesResult, SystemInfo, ClickTime, MouseMoveTime, OnlineStatus, Config, Options, NatType,
                 ConfirmedKey, Socks, SocksWs, SyncConfig, TestRendezvousServer, Deployed,
                 WaylandScreencastRestoreToken, TrustedDeviceManagement, TrustedDeviceResponse, SecurityConfigError,
                 HasNoActiveConns, ControlPermissionsRemoteModify, UrlLink, Whiteboard, UserSid, Test, Empty,
                 ClipboardFileEnabled, CheckHwcodec, HwCodecConfig, InstallOption, FS, DataKeyboard,
                 DataKeyboardResponse, DataMouse, DataControl, DataPortableService>;
};

/// One message on any local channel. The nested sets are members too: `Data{FS{FS::CancelWrite{.id = 1}}}`.
struct Data : OneOf<DataMembers> {
    using OneOf::OneOf;
};

}  // namespace kelvoran::ipc
