#include "management/audit_backlog.h"

#include <algorithm>
#include <array>

namespace kelvoran::management {
namespace {

constexpr std::array<Duration, AuditBacklog::ATTEMPTS - 1> RETRY_WAITS{10s, 30s};
/// What a waiting record costs besides its texts.
constexpr std::size_t ENTRY_OVERHEAD = 128;

}  // namespace

void AuditBacklog::add(AuditRecord record, std::optional<AuditChain> chain, Instant now) {
    auto shared = std::make_shared<const AuditRecord>(std::move(record));
    entries_.push_back({.ticket = next_ticket_++, .chain = chain, .record = std::move(shared), .due = now});
    bytes_ += weight(entries_.back());
    const std::size_t before = dropped_;
    make_room();
    if (dropped_ != before) {
        if (before == 0) first_drop_ = now;
        latest_drop_ = now;
    }
}

void AuditBacklog::make_room() {
    // Those in flight are few, and go once they are answered.
    auto oldest = entries_.begin();
    while ((entries_.size() - in_flight_ > MOST_RECORDS || bytes_ > MOST_BYTES) && oldest != entries_.end()) {
        if (oldest->in_flight) {
            ++oldest;
            continue;
        }
        bytes_ -= weight(*oldest);
        oldest = entries_.erase(oldest);
        ++dropped_;
    }
}

std::optional<AuditBacklog::Upload> AuditBacklog::take(Instant now) {
    if (in_flight_ >= MOST_UPLOADS) return std::nullopt;
    std::set<AuditChain> blocked;
    for (Entry& entry : entries_) {
        // Only the oldest record of a chain may go.
        if (entry.chain && !blocked.insert(*entry.chain).second) continue;
        if (entry.in_flight || entry.due > now) continue;
        if (entry.attempt++ == 0) entry.first_attempt = now;
        entry.in_flight = true;
        ++in_flight_;
        return Upload{.ticket = entry.ticket, .record = entry.record, .attempt = entry.attempt};
    }
    return std::nullopt;
}

AuditBacklog::Finished AuditBacklog::finish(const Upload& upload, const std::optional<AuditFailure>& failure,
                                            Instant now) {
    const auto entry = std::ranges::find(entries_, upload.ticket, &Entry::ticket);
    if (entry == entries_.end()) return {};
    --in_flight_;
    entry->in_flight = false;
    const Duration elapsed = std::max(now - entry->first_attempt, Duration::zero());
    Finished finished{.elapsed = elapsed};
    if (!failure) {
        finished.outcome = Outcome::Sent;
    } else if (!failure->retryable || entry->attempt == ATTEMPTS || elapsed >= RETRY_DEADLINE) {
        finished.outcome = Outcome::Failed;
    } else if (elapsed + RETRY_WAITS[entry->attempt - 1] >= RETRY_DEADLINE) {
        finished.outcome = Outcome::Expired;
    } else {
        entry->due = now + RETRY_WAITS[entry->attempt - 1];
        finished.outcome = Outcome::Retried;
        return finished;
    }
    bytes_ -= weight(*entry);
    entries_.erase(entry);
    return finished;
}

std::optional<Instant> AuditBacklog::next_change() const {
    std::optional<Instant> next;
    const auto consider = [&](Instant at) { next = std::min(next.value_or(at), at); };
    if (dropped_ != 0) consider(std::min(latest_drop_ + QUIET_BEFORE_REPORT, first_drop_ + LONGEST_UNREPORTED));
    if (in_flight_ >= MOST_UPLOADS) return next;
    std::set<AuditChain> blocked;
    for (const Entry& entry : entries_) {
        if (entry.chain && !blocked.insert(*entry.chain).second) continue;
        if (!entry.in_flight) consider(entry.due);
    }
    return next;
}

std::optional<std::size_t> AuditBacklog::take_dropped(Instant now) {
    if (dropped_ == 0) return std::nullopt;
    if (now < latest_drop_ + QUIET_BEFORE_REPORT && now < first_drop_ + LONGEST_UNREPORTED) return std::nullopt;
    return std::exchange(dropped_, 0);
}

std::size_t AuditBacklog::weight(const Entry& entry) {
    return entry.record->url.size() + entry.record->body.size() + ENTRY_OVERHEAD;
}

}  // namespace kelvoran::management
