// Brings audit records to the management server. Nobody waits for an upload, and it outlives whoever started it.
#pragma once

#include <optional>
#include <string>

#include "management/http_client.h"
#include "rt/channel.h"

namespace kelvoran::management {

struct AuditRecord {
    std::string url;
    std::string body;  ///< JSON text.
};

struct AuditFailure {
    std::string text;
    bool retryable = true;
    /// No server answered at all: the management server named is down or not there.
    bool unanswered = false;
};

/// Nothing if the server has taken the record, which it says with a status of 2xx and a blank body.
std::optional<AuditFailure> judge_audit_answer(const Result<HttpResponse>& answer);

/// Starts an upload of its own: up to three attempts within two minutes, after which the record is logged as dropped.
void post_audit(AuditRecord record);

/// Starts a queue that uploads one record after the other. It ends when its senders are gone and it is empty.
rt::Sender<AuditRecord> start_ordered_audits();

}  // namespace kelvoran::management
