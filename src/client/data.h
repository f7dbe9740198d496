// The commands that the interface and the session's own workers give to the loop of a running connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/message.h"

namespace kelvoran::client {
namespace data {

struct Close {};

/// The user's answers to the question whether to go on without end-to-end encryption.
struct InsecureAccepted {};
struct InsecureDeclined {};

struct Login {
    std::string password;
    bool remember = false;
};

struct SendMessage {
    vadro::Message message;
};

/// The local clipboard as it was read after the login.
struct InitialClipboard {
    std::optional<vadro::Message> message;
    /// The count of clipboard changes from before the read, which tells whether `message` is still current.
    std::uint64_t generation = 0;
};

struct RecordScreen {
    bool on = false;
};

/// Without a display, all decoders are reset.
struct ResetDecoder {
    std::optional<int> display;
};

struct TakeScreenshot {
    int display = 0;
    std::string sid;
};

struct ElevateDirect {};

struct ElevateWithLogon {
    std::string username;
    std::string password;
};

struct StartVoiceCall {};
struct EndVoiceCall {};

struct AddPortForward {
    std::string remote_host;
    int local_port = 0;
    int remote_port = 0;
};

struct RemovePortForward {
    int local_port = 0;
};

// In the file commands `id` names a job, and `is_remote` says that the files in question are on the host.

struct Transfer {
    std::string path;  ///< The source.
    std::string to;
    int file_type = 0;  ///< 0 for files, 1 for printer data.
    int id = 0;
    int file_num = 0;
    bool include_hidden = false;
    bool is_remote = false;
};

struct StartTransfer : Transfer {};

/// Records a job that `ResumeTransfer` starts later.
struct AddPendingTransfer : Transfer {};

struct ResumeTransfer {
    int id = 0;
    bool is_remote = false;
};

struct CancelTransfer {
    int id = 0;
};

/// The user's answer for a file that exists at the target already.
struct OverwriteChoice {
    int id = 0;
    int file_num = 0;
    bool overwrite = false;
    bool remember = false;
    bool is_upload = false;
};

struct PrepareDirRemoval {
    std::string path;
    int id = 0;
    bool is_remote = false;
    bool include_hidden = false;
};

struct SkipRemovalConfirm {
    int id = 0;
};

struct RemoveRemoteDir {
    int id = 0;
    std::string path;
};

struct RemoveFile {
    std::string path;
    int id = 0;
    int file_num = 0;
    bool is_remote = false;
};

struct CreateDir {
    std::string path;
    int id = 0;
    bool is_remote = false;
};

struct RenameFile {
    int id = 0;
    std::string path;
    std::string new_name;
    bool is_remote = false;
};

using FileCommand =
    std::variant<StartTransfer, AddPendingTransfer, ResumeTransfer, CancelTransfer, OverwriteChoice, PrepareDirRemoval,
                 SkipRemovalConfirm, RemoveRemoteDir, RemoveFile, CreateDir, RenameFile>;

}  // namespace data

using Data = std::variant<data::Close, data::InsecureAccepted, data::InsecureDeclined, data::Login, data::SendMessage,
                          data::InitialClipboard, data::RecordScreen, data::ResetDecoder, data::TakeScreenshot,
                          data::ElevateDirect, data::ElevateWithLogon, data::StartVoiceCall, data::EndVoiceCall,
                          data::AddPortForward, data::RemovePortForward, data::FileCommand>;

}  // namespace kelvoran::client
