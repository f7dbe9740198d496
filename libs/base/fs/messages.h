// The packets of a file transfer.
#pragma once

#include <concepts>
#include <cstdint>

#include "base/fs/names.h"

namespace base::fs {

using Confirmation = vadro::FileTransferSendConfirmRequest;

/// The file number of an outcome that concerns no single file.
inline constexpr std::int32_t NO_FILE = -1;

/// A packet whose `FileAction` is filled in by `fill`.
vadro::Message new_action(std::invocable<vadro::FileAction&> auto fill) {
    vadro::Message message;
    fill(*message.mutable_file_action());
    return message;
}

vadro::Message new_response(std::invocable<vadro::FileResponse&> auto fill) {
    vadro::Message message;
    fill(*message.mutable_file_response());
    return message;
}

vadro::Message new_dir(std::int32_t id, std::string_view path, FileEntries entries);
vadro::Message new_error(std::int32_t id, std::string_view text, std::int32_t file_num);
vadro::Message new_done(std::int32_t id, std::int32_t file_num);
/// `done` or `error`.
vadro::Message new_outcome(std::int32_t id, const Result<>& outcome, std::int32_t file_num);
vadro::Message new_send_confirm(Confirmation confirmation);

Confirmation skip_file(std::int32_t id, std::int32_t file_num);

/// An offset that the message's 32 bits can't hold starts the file again.
Confirmation send_file_from(std::int32_t id, std::int32_t file_num, std::uint64_t offset);

}  // namespace base::fs
