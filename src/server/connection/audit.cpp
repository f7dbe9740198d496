#include "server/connection/audit.h"

#include <algorithm>

#include "common/json.h"
#include "management/api_server.h"
#include "vadro_common/config/config.h"
#include "vadro_common/crypto.h"
#include "vadro_common/uuid.h"

namespace kelvoran::server {
namespace {

constexpr std::size_t LISTED_FILES = 10;

Json largest_of(std::vector<AuditedFile> files) {
    std::ranges::stable_sort(files, std::greater{}, &AuditedFile::size);
    files.resize(std::min(files.size(), LISTED_FILES));
    Json list = Json::array();
    for (const AuditedFile& file : files) list.push_back(Json::array({file.name, file.size}));
    return list;
}

bool carries_audit_ref(AlarmType type) {
    return type == AlarmType::IpBlocked || type == AlarmType::IdBlocked;
}

}  // namespace

struct Audit::Fields {
    Json json = Json::object();

    Json& operator[](const char* key) { return json[key]; }
};

void Audit::on_open() {
    conn_audit_url_ = management::get_audit_server("conn");
    file_audit_url_ = management::get_audit_server("file");
    if (!conn_audit_url_.empty()) ordered_ = management::start_ordered_audits();

    Fields record;
    record["action"] = "new";
    record["ip"] = ip();
    if (!arrival_.conn_audit_ref.empty()) record["conn_audit_ref"] = arrival_.conn_audit_ref;
    post_conn_audit(std::move(record));
}

void Audit::on_logon(SessionScope scope, PrimaryAuth primary_auth, TwoFactor two_factor) {
    Fields record;
    record["peer"] = Json::array({login_.my_id(), login_.my_name()});
    record["type"] = scope;
    if (primary_auth != PrimaryAuth::None) record["primary_auth"] = primary_auth;
    if (two_factor != TwoFactor::None) record["two_factor"] = two_factor;
    post_conn_audit(std::move(record));
}

void Audit::on_close(bool made_room) {
    if (made_room && held_) return held_.reset();
    on_login_request();
    Fields record;
    record["action"] = "close";
    post_conn_audit(std::move(record));
}

void Audit::on_login_request() {
    if (!held_) return;
    std::vector<management::AuditRecord> held = std::move(*held_);
    held_.reset();
    for (auto& record : held) management::post_audit(std::move(record), ordered_);
}

void Audit::post_file_audit(FileDirection direction, std::string_view path, std::vector<AuditedFile> files) const {
    if (file_audit_url_.empty()) return;
    Fields record;
    record["peer_id"] = login_.my_id();
    record["type"] = direction;
    record["path"] = path;
    record["is_file"] = files.size() == 1 && files.front().name.empty();

    Json info{{"ip", ip()}, {"name", login_.my_name()}, {"num", files.size()}};
    info["files"] = largest_of(std::move(files));
    record["info"] = dump_json(info);
    management::post_audit(complete(file_audit_url_, std::move(record)));
}

void Audit::post_alarm_audit(AlarmType type) const {
    post_alarm(type, {});
}

void Audit::post_scope_violation(SessionScope scope, std::string_view message_kind) const {
    Fields info;
    info["conn_type"] = name_of(scope);
    info["message"] = message_kind;
    post_alarm(AlarmType::ScopeViolation, std::move(info));
}

void Audit::post_conn_audit(Fields record) {
    if (conn_audit_url_.empty()) return;
    record["session_id"] = login_.session_id();
    auto completed = complete(conn_audit_url_, std::move(record));
    if (held_) return held_->push_back(std::move(completed));
    management::post_audit(std::move(completed), ordered_);
}

void Audit::post_alarm(AlarmType type, Fields info) const {
    std::string url = management::get_audit_server("alarm");
    if (url.empty()) return;
    info["ip"] = ip();
    // A blocked address never gets to say who it is.
    if (type != AlarmType::IpBlocked) {
        info["id"] = login_.my_id();
        info["name"] = login_.my_name();
    }
    Fields record;
    record["typ"] = type;
    record["info"] = dump_json(info.json);
    if (carries_audit_ref(type) && !arrival_.conn_audit_ref.empty()) record["conn_audit_ref"] = arrival_.conn_audit_ref;
    management::post_audit(complete(std::move(url), std::move(record)));
}

management::AuditRecord Audit::complete(std::string url, Fields record) const {
    record["id"] = vadro_common::config::Config::get_id();
    record["uuid"] = vadro_common::crypto::base64_encode(vadro_common::get_uuid());
    record["conn_id"] = conn_id_;
    // Lets the server recognise a record that is sent again.
    record["nonce"] = vadro_common::random_uuid();
    return {.url = std::move(url), .body = dump_json(record.json)};
}

}  // namespace kelvoran::server
