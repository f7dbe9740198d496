// One connection's part of the audit trail on the management server. No call waits for the network, and without such
// a server they do nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/message.h"
#include "management/audit_upload.h"
#include "server/handshake.h"
#include "server/login/alarm.h"
#include "server/session_scope.h"

namespace kelvoran::server {

// The numbers of these three appear in the records.
enum class PrimaryAuth : std::uint8_t { None = 0, LocalApproval = 1, TemporaryPassword = 2, PermanentPassword = 3 };
enum class TwoFactor : std::uint8_t { None = 0, Code = 1, TrustedDevice = 2 };
enum class FileDirection : std::uint8_t { ToController = 0, ToHost = 1 };

struct AuditedFile {
    std::string name;
    std::uint64_t size = 0;
};

/// `entries` is any range of `FileEntry`.
std::vector<AuditedFile> get_files_for_audit(const auto& entries) {
    std::vector<AuditedFile> files;
    for (const vadro::FileEntry& entry : entries) files.push_back({entry.name(), entry.size()});
    return files;
}

class Audit {
public:
    /// Each record names the peer as `login` does at that moment.
    Audit(std::int32_t conn_id, const Arrival& arrival, const vadro::LoginRequest& login)
        : conn_id_(conn_id), arrival_(arrival), login_(login) {}

    // These three reach the server in the order of the calls. The first fixes which server that is.
    void on_open();
    void on_logon(SessionScope scope, PrimaryAuth primary_auth, TwoFactor two_factor);
    /// A connection that the host closed to make room before its peer asked for anything leaves no record: whoever
    /// fills the places could otherwise have the host send two for each connection that it makes.
    void on_close(bool made_room);

    /// The peer asks to log in, so its connection is on record from now on.
    void on_login_request();

    /// A single file is one entry without a name.
    void post_file_audit(FileDirection direction, std::string_view path, std::vector<AuditedFile> files) const;

    void post_alarm_audit(AlarmType type) const;
    void post_scope_violation(SessionScope scope, std::string_view message_kind) const;

private:
    /// The keys of one record, as JSON.
    struct Fields;

    void post_conn_audit(Fields record);
    void post_alarm(AlarmType type, Fields info) const;
    management::AuditRecord complete(std::string url, Fields record) const;
    std::string ip() const { return arrival_.peer.ip.to_string(); }

    const std::int32_t conn_id_;
    const Arrival& arrival_;
    const vadro::LoginRequest& login_;
    std::string conn_audit_url_;
    std::string file_audit_url_;
    management::AuditChain ordered_ = 0;
    /// The connection's records until its peer asks to log in.
    std::optional<std::vector<management::AuditRecord>> held_ = std::vector<management::AuditRecord>();
};

}  // namespace kelvoran::server
