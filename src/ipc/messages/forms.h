// The table from which the codec reads and writes every member of the message sets. The names of the types and fields
// listed here are their names on the wire.
#pragma once

#include <string_view>
#include <tuple>

#include "ipc/data.h"

namespace kelvoran::ipc {

/// What a type's content looks like.
enum class Shape {
    Unit,    ///< It has none.
    Value,   ///< Its one field.
    Tuple,   ///< An array of its fields.
    Record,  ///< An object of its fields.
    Nested,  ///< A member of a set of its own.
};

/// Text and bytes are both std::string, so the table has to say which a field holds.
enum class Holds { Value, Bytes };

template <Holds HOLDS, class Pointer>
struct Field {
    std::string_view key;
    Pointer member;
};

template <class T>
struct Form;

template <class T>
concept HasForm = requires { Form<T>::SHAPE; };

constexpr std::string_view unqualified(std::string_view name) {
    return name.substr(name.rfind(':') + 1);
}

#define NAMED_FORM(name, Type, shape, ...)                           \
    template <>                                                      \
    struct Form<Type> {                                              \
        using Self = Type;                                           \
        static constexpr std::string_view NAME = name;               \
        static constexpr Shape SHAPE = Shape::shape;                 \
        static constexpr auto FIELDS = std::make_tuple(__VA_ARGS__); \
    }
#define FORM(Type, ...) NAMED_FORM(unqualified(#Type), Type, __VA_ARGS__)
#define KEY(name) Field<Holds::Value, decltype(&Self::name)>(#name, &Self::name)
#define BYTES(name) Field<Holds::Bytes, decltype(&Self::name)>(#name, &Self::name)

FORM(Data::Login, Record, KEY(id), KEY(is_file_transfer), KEY(is_view_camera), KEY(is_terminal), KEY(peer_id),
     KEY(name), KEY(avatar), KEY(authorized), KEY(port_forward), KEY(keyboard), KEY(clipboard), KEY(audio), KEY(file),
     KEY(file_transfer_enabled), KEY(restart), KEY(recording), KEY(block_input), KEY(privacy_mode), KEY(from_switch));
FORM(Data::ChatMessage, Record, KEY(text));
FORM(Data::SwitchPermission, Record, KEY(name), KEY(enabled));
FORM(Data::Authorize, Unit);
FORM(Data::Close, Unit);
FORM(Data::Disconnected, Unit);
FORM(Data::RawMessage, Value, BYTES(bytes));
FORM(Data::PrivacyModeState, Tuple, KEY(conn_id), KEY(state), KEY(impl_key));
FORM(Data::Theme, Value, KEY(theme));
FORM(Data::Language, Value, KEY(language));
FORM(Data::VoiceCallIncoming, Unit);
FORM(Data::StartVoiceCall, Unit);
FORM(Data::VoiceCallResponse, Value, KEY(accepted));
FORM(Data::CloseVoiceCall, Value, KEY(reason));
FORM(Data::FileTransferLog, Tuple, KEY(kind), KEY(log));
FORM(Data::CmErr, Value, KEY(error));
FORM(Data::ReadJobInitResult, Record, KEY(id), KEY(file_num), KEY(include_hidden), KEY(conn_id), BYTES(result));
FORM(Data::FileBlockFromCM, Record, KEY(id), KEY(file_num), KEY(compressed), KEY(conn_id));
FORM(Data::FileReadDone, Record, KEY(id), KEY(file_num), KEY(conn_id));
FORM(Data::FileReadError, Record, KEY(id), KEY(file_num), KEY(err), KEY(conn_id));
FORM(Data::FileDigestFromCM, Record, KEY(id), KEY(file_num), KEY(last_modified), KEY(file_size), KEY(is_resume),
     KEY(conn_id));
FORM(Data::AllFilesResult, Record, KEY(id), KEY(conn_id), KEY(path), BYTES(result));
FORM(Data::SystemInfo, Value, KEY(text));
FORM(Data::ClickTime, Value, KEY(time));
FORM(Data::MouseMoveTime, Value, KEY(time));
FORM(Data::OnlineStatus, Value, KEY(status));
FORM(Data::Config, Tuple, KEY(name), KEY(value));
FORM(Data::Options, Value, KEY(options));
FORM(Data::NatType, Value, KEY(nat_type));
FORM(Data::ConfirmedKey, Value, KEY(key_pair));
FORM(Data::Socks, Value, KEY(socks));
FORM(Data::SocksWs, Value, KEY(settings));
FORM(Data::SyncConfig, Value, KEY(records));
FORM(Data::TestRendezvousServer, Unit);
FORM(Data::Deployed, Unit);
FORM(Data::WaylandScreencastRestoreToken, Tuple, KEY(key), KEY(value));
FORM(Data::TrustedDeviceManagement, Value, KEY(request));
FORM(Data::TrustedDeviceResponse, Value, KEY(result));
FORM(Data::SecurityConfigError, Value, KEY(error));
FORM(Data::HasNoActiveConns, Value, KEY(idle));
FORM(Data::ControlPermissionsRemoteModify, Value, KEY(allowed));
FORM(Data::UrlLink, Value, KEY(url));
FORM(Data::Whiteboard, Tuple, KEY(key), KEY(event));
FORM(Data::UserSid, Value, KEY(sid));
FORM(Data::Test, Unit);
FORM(Data::Empty, Unit);
FORM(Data::ClipboardFileEnabled, Value, KEY(enabled));
FORM(Data::CheckHwcodec, Unit);
FORM(Data::HwCodecConfig, Value, KEY(config));
FORM(Data::InstallOption, Value, KEY(option));

FORM(FS::ReadEmptyDirs, Record, KEY(dir), KEY(include_hidden));
FORM(FS::ReadDir, Record, KEY(dir), KEY(include_hidden));
FORM(FS::ReadAllFiles, Record, KEY(path), KEY(id), KEY(include_hidden), KEY(conn_id));
FORM(FS::RemoveDir, Record, KEY(path), KEY(id), KEY(recursive));
FORM(FS::RemoveFile, Record, KEY(path), KEY(id), KEY(file_num));
FORM(FS::CreateDir, Record, KEY(path), KEY(id));
FORM(FS::Rename, Record, KEY(id), KEY(path), KEY(new_name));
FORM(FS::NewWrite, Record, KEY(path), KEY(id), KEY(file_num), KEY(files), KEY(overwrite_detection), KEY(total_size),
     KEY(conn_id));
FORM(FS::CancelWrite, Record, KEY(id));
FORM(FS::WriteBlock, Record, KEY(id), KEY(file_num), BYTES(data), KEY(compressed));
FORM(FS::WriteDone, Record, KEY(id), KEY(file_num));
FORM(FS::WriteError, Record, KEY(id), KEY(file_num), KEY(err));
FORM(FS::WriteOffset, Record, KEY(id), KEY(file_num), KEY(offset_blk));
FORM(FS::CheckDigest, Record, KEY(id), KEY(file_num), KEY(file_size), KEY(last_modified), KEY(is_upload),
     KEY(is_resume));
FORM(FS::SendConfirm, Value, BYTES(bytes));
FORM(FS::ReadFile, Record, KEY(path), KEY(id), KEY(file_num), KEY(include_hidden), KEY(conn_id),
     KEY(overwrite_detection));
FORM(FS::CancelRead, Record, KEY(id), KEY(conn_id));
FORM(FS::SendConfirmForRead, Record, KEY(id), KEY(file_num), KEY(skip), KEY(offset_blk), KEY(conn_id));

FORM(DataKeyboard::Sequence, Value, KEY(text));
FORM(DataKeyboard::KeyDown, Value, KEY(key));
FORM(DataKeyboard::KeyUp, Value, KEY(key));
FORM(DataKeyboard::KeyClick, Value, KEY(key));
FORM(DataKeyboard::GetKeyState, Value, KEY(key));

FORM(DataKeyboardResponse::GetKeyState, Value, KEY(state));

FORM(DataMouse::MoveTo, Tuple, KEY(x), KEY(y));
FORM(DataMouse::MoveRelative, Tuple, KEY(x), KEY(y));
FORM(DataMouse::Down, Value, KEY(button));
FORM(DataMouse::Up, Value, KEY(button));
FORM(DataMouse::Click, Value, KEY(button));
FORM(DataMouse::ScrollX, Value, KEY(length));
FORM(DataMouse::ScrollY, Value, KEY(length));
FORM(DataMouse::Refresh, Unit);

FORM(DataControl::Resolution, Record, KEY(minx), KEY(maxx), KEY(miny), KEY(maxy));

FORM(DataPortableService::Ping, Unit);
FORM(DataPortableService::Pong, Unit);
FORM(DataPortableService::AuthToken, Value, KEY(token));
FORM(DataPortableService::AuthResult, Value, KEY(accepted));
FORM(DataPortableService::ConnCount, Value, KEY(count));
FORM(DataPortableService::Mouse, Tuple, BYTES(event), KEY(conn_id), KEY(username), KEY(argb), KEY(simulate),
     KEY(show_cursor));
FORM(DataPortableService::Pointer, Tuple, BYTES(event), KEY(conn_id));
FORM(DataPortableService::Key, Value, BYTES(event));
FORM(DataPortableService::RequestStart, Unit);
FORM(DataPortableService::WillClose, Unit);
FORM(DataPortableService::CmShowElevation, Value, KEY(show));

FORM(CustomEvent::Cursor, Record, KEY(x), KEY(y), KEY(argb), KEY(btns), KEY(text));
FORM(CustomEvent::Clear, Unit);
FORM(CustomEvent::Exit, Unit);

FORM(FS, Nested);
FORM(DataPortableService, Nested);
NAMED_FORM("Keyboard", DataKeyboard, Nested);
NAMED_FORM("KeyboardResponse", DataKeyboardResponse, Nested);
NAMED_FORM("Mouse", DataMouse, Nested);
NAMED_FORM("Control", DataControl, Nested);

// The payloads that other folders declare.
FORM(Socks5Server, Record, KEY(proxy), KEY(username), KEY(password));
FORM(vadro_common::config::KeyPair, Tuple, BYTES(secret_key), BYTES(public_key));
FORM(ovumi::Layout, Value, KEY(character));
FORM(ovumi::Raw, Value, KEY(code));
FORM(trusted_devices::authority::List, Unit);
FORM(trusted_devices::authority::Clear, Unit);
FORM(trusted_devices::authority::Remove, Value, KEY(ids));
FORM(trusted_devices::authority::Renew, Value, KEY(ids));
FORM(trusted_devices::authority::Done, Unit);
FORM(trusted_devices::authority::Devices, Value, KEY(json));

#undef BYTES
#undef KEY
#undef FORM
#undef NAMED_FORM

/// In the order of `PrivacyModeState`.
inline constexpr std::string_view PRIVACY_MODE_STATES[] = {"OffSucceeded", "OffByPeer", "OffUnknown"};

}  // namespace kelvoran::ipc
