// Brings audit records to the management server. Nobody waits for an upload, and it outlives whoever started it.
#pragma once

#include <optional>

#include "management/audit_backlog.h"
#include "management/http_client.h"

namespace kelvoran::management {

/// Nothing if the server has taken the record, which it says with a status of 2xx and a blank body.
std::optional<AuditFailure> judge_audit_answer(const Result<HttpResponse>& answer);

/// Queues an upload: up to three attempts within two minutes, after which the record is logged as dropped. Records of
/// one chain go out one after the other, in order.
void post_audit(AuditRecord record, std::optional<AuditChain> chain = std::nullopt);

/// A new chain, for the records of one connection.
AuditChain start_ordered_audits();

}  // namespace kelvoran::management
