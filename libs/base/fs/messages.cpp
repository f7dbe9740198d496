#include "base/fs/messages.h"

#include <utility>

#include "rt/text.h"

namespace base::fs {
namespace {

Confirmation confirmation_for(std::int32_t id, std::int32_t file_num) {
    Confirmation confirmation;
    confirmation.set_id(id);
    confirmation.set_file_num(file_num);
    return confirmation;
}

}  // namespace

vadro::Message new_dir(std::int32_t id, std::string_view path, FileEntries entries) {
    return new_response([&](vadro::FileResponse& response) {
        auto& dir = *response.mutable_dir();
        dir.set_id(id);
        dir.set_path(std::string(path));
        *dir.mutable_entries() = std::move(entries);
    });
}

vadro::Message new_error(std::int32_t id, std::string_view text, std::int32_t file_num) {
    return new_response([&](vadro::FileResponse& response) {
        auto& error = *response.mutable_error();
        error.set_id(id);
        error.set_error(rt::to_utf8_lossy(text));
        error.set_file_num(file_num);
    });
}

vadro::Message new_done(std::int32_t id, std::int32_t file_num) {
    return new_response([&](vadro::FileResponse& response) {
        response.mutable_done()->set_id(id);
        response.mutable_done()->set_file_num(file_num);
    });
}

vadro::Message new_outcome(std::int32_t id, const Result<>& outcome, std::int32_t file_num) {
    return outcome ? new_done(id, file_num) : new_error(id, outcome.error().message(), file_num);
}

vadro::Message new_send_confirm(Confirmation confirmation) {
    return new_action([&](vadro::FileAction& action) { *action.mutable_send_confirm() = std::move(confirmation); });
}

Confirmation skip_file(std::int32_t id, std::int32_t file_num) {
    Confirmation confirmation = confirmation_for(id, file_num);
    confirmation.set_skip(true);
    return confirmation;
}

Confirmation send_file_from(std::int32_t id, std::int32_t file_num, std::uint64_t offset) {
    Confirmation confirmation = confirmation_for(id, file_num);
    confirmation.set_offset_blk(std::in_range<std::uint32_t>(offset) ? offset : 0);
    return confirmation;
}

}  // namespace base::fs
