#include "ipc/main_channel/peer_check.h"

#include "ipc/channels.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "rt/text.h"
#include "vadro_common/config/config.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::ipc {
namespace {

using std::filesystem::path;

Result<path> canonical_executable(const path& executable, std::string_view whose) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(executable, error);
    if (!error) return canonical;
    return fail("Failed to canonicalize {} executable path '{}': {}", whose, executable.native(), Error(error));
}

Result<path> peer_exe_canonical_path_by_pid(std::int32_t pid) {
    const auto executable = platform::executable_of(pid);
    if (!executable) return fail("Failed to query peer process path from pid {}", pid);
    return canonical_executable(*executable, "peer");
}

Result<path> current_exe_canonical_path() {
    const auto executable = platform::executable_path();
    if (executable.empty()) return fail("Failed to resolve current executable path: {}", rt::os_error(ENOENT));
    return canonical_executable(executable, "current");
}

bool is_application_or_service(const path& executable) {
    const std::string name = executable.filename();
    return rt::equals_ignore_case(name, vadro_common::config::get_app_name()) ||
           rt::equals_ignore_case(name, "service");
}

bool are_installed_together(const path& a, const path& b) {
    return paths_refer_to_same_file(a.parent_path(), b.parent_path()) && is_application_or_service(a) &&
           is_application_or_service(b);
}

}  // namespace

bool is_authorized_peer(std::string_view postfix, const Peer& peer, std::optional<std::uint32_t> console_uid) {
    if (!peer.uid || (peer.uid != 0u && peer.uid != console_uid)) {
        LOG_THROTTLED(WARN, 5s,
                      "Rejected unauthorized connection on protected service-scoped IPC channel: postfix={}, "
                      "peer_uid={}, active_uid={}",
                      postfix, describe_id(peer.uid), describe_id(console_uid));
        return false;
    }
    const auto same_program = ensure_peer_executable_matches_current_by_pid_opt(postfix, peer.pid);
    if (!same_program) {
        LOG_WARN(
            "Rejected unauthorized connection on protected service-scoped IPC channel due to executable mismatch: "
            "postfix={}, peer_pid={}, err={}",
            postfix, describe_id(peer.pid), same_program.error());
    }
    return same_program.has_value();
}

Result<> ensure_peer_executable_matches_current_by_pid_opt(std::string_view postfix, std::optional<std::int32_t> pid) {
    if (!pid) return fail("Failed to resolve peer pid on ipc channel '{}'", postfix);
    const path peer = TRY(peer_exe_canonical_path_by_pid(*pid));
    const path current = TRY(current_exe_canonical_path());
    if (paths_refer_to_same_file(peer, current)) return ok();
    if (postfix == SERVICE_CHANNEL && are_installed_together(peer, current)) return ok();
    return fail("Peer executable path mismatch on ipc channel '{}': peer_pid={}, peer_exe='{}', current_exe='{}'",
                postfix, *pid, peer.native(), current.native());
}

bool paths_refer_to_same_file(const path& a, const path& b) {
    std::error_code unreadable;
    return a == b || std::filesystem::equivalent(a, b, unreadable);
}

std::string describe_id(std::optional<std::int64_t> id) {
    return id ? std::to_string(*id) : "unknown";
}

}  // namespace kelvoran::ipc
