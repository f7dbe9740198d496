#include "management/audit_upload.h"

#include <atomic>

#include "common/json.h"
#include "management/post.h"
#include "rt/guarded.h"
#include "rt/notifier.h"
#include "rt/text.h"
#include "rt/timer.h"

namespace kelvoran::management {
namespace {

constexpr std::size_t QUOTED_CHARACTERS = 128;
constexpr std::size_t LONGEST_CHARACTER = 4;

std::string excerpt(std::string_view text) {
    const std::u32string characters = rt::decode_utf8(text.substr(0, QUOTED_CHARACTERS * LONGEST_CHARACTER));
    std::string start;
    for (const char32_t character : characters.substr(0, QUOTED_CHARACTERS)) start += rt::encode_utf8(character);
    return start;
}

std::string elapsed_text(Duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (elapsed >= 1s) return fmt::format("{:.3f}s", seconds);
    if (elapsed >= 1ms) return fmt::format("{:.3f}ms", seconds * 1e3);
    return fmt::format("{:.3f}µs", seconds * 1e6);
}

/// A server that refuses records needs someone to look at it; one that isn't there may be meant to be absent.
rt::log::Level dropped_level(const AuditFailure& failure) {
    return failure.unanswered ? rt::log::Level::Warn : rt::log::Level::Error;
}

/// The one backlog of the process, and the task that works it off.
struct Uploads {
    rt::Guarded<AuditBacklog> backlog;
    rt::Notifier changed;
};

void log_outcome(const AuditBacklog::Upload& upload, const AuditBacklog::Finished& finished,
                 const std::optional<AuditFailure>& failure) {
    constexpr std::size_t attempts = AuditBacklog::ATTEMPTS;
    switch (finished.outcome) {
        case AuditBacklog::Outcome::Sent: return;
        case AuditBacklog::Outcome::Retried:
            return LOG_WARN("Audit post failed (attempt {}/{}): {}", upload.attempt, attempts, failure->text);
        case AuditBacklog::Outcome::Failed:
            return LOG_AT(dropped_level(*failure), "Audit post dropped (attempt {}/{}, {} elapsed): {}", upload.attempt,
                          attempts, elapsed_text(finished.elapsed), failure->text);
        case AuditBacklog::Outcome::Expired:
            return LOG_AT(dropped_level(*failure),
                          "Audit post dropped (attempt {}/{}, deadline passed during backoff): {}", upload.attempt,
                          attempts, failure->text);
    }
}

Task<> upload(Uploads& uploads, AuditBacklog::Upload upload) {
    const auto answer = co_await post_request_with_status(upload.record->url, upload.record->body);
    const auto failure = judge_audit_answer(answer);
    const auto finished = uploads.backlog.lock()->finish(upload, failure, Clock::now());
    log_outcome(upload, finished, failure);
    uploads.changed.notify();
}

Task<> work_off(Uploads& uploads) {
    for (;;) {
        std::vector<AuditBacklog::Upload> due;
        std::optional<std::size_t> dropped;
        std::optional<Instant> next;
        {
            const Instant now = Clock::now();
            const auto backlog = uploads.backlog.lock();
            dropped = backlog->take_dropped(now);
            while (auto taken = backlog->take(now)) due.push_back(std::move(*taken));
            next = backlog->next_change();
        }
        if (dropped) {
            LOG_WARN(
                "Dropped the {} oldest audit records to make room: the management server takes them more "
                "slowly than they come",
                *dropped);
        }
        for (auto& taken : due) rt::spawn(upload(uploads, std::move(taken)));
        rt::Deadline deadline(next.value_or(Instant::max()));
        co_await rt::select(rt::on(uploads.changed, [] {}), rt::on(deadline, [] {}));
    }
}

Uploads& uploads() {
    static auto* instance = [] {
        auto* created = new Uploads;
        rt::spawn(work_off(*created));
        return created;
    }();
    return *instance;
}

}  // namespace

std::optional<AuditFailure> judge_audit_answer(const Result<HttpResponse>& answer) {
    if (!answer) return AuditFailure{.text = answer.error().message(), .unanswered = true};
    if (!answer->is_success()) {
        const int status = answer->status;
        return AuditFailure{.text = fmt::format("status {}: {}", status, excerpt(answer->body)),
                            .retryable = status == 408 || status == 429 || status >= 500};
    }
    if (rt::trim(answer->body).empty()) return std::nullopt;
    const Json content = parse_json(answer->body).value_or(Json());
    if (const auto error = content.find("error"); error != content.end() && error->is_string()) {
        return AuditFailure{"server error: " + excerpt(error->get<std::string>())};
    }
    return AuditFailure{"unexpected response body: " + excerpt(answer->body)};
}

void post_audit(AuditRecord record, std::optional<AuditChain> chain) {
    Uploads& all = uploads();
    all.backlog.lock()->add(std::move(record), chain, Clock::now());
    all.changed.notify();
}

AuditChain start_ordered_audits() {
    static constinit std::atomic<AuditChain> chains{0};
    return ++chains;
}

}  // namespace kelvoran::management
