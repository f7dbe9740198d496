#include "management/audit_upload.h"

#include "common/json.h"
#include "management/post.h"
#include "rt/owner.h"
#include "rt/text.h"

namespace kelvoran::management {
namespace {

constexpr std::array RETRY_WAITS{10s, 30s};
constexpr std::size_t ATTEMPTS = RETRY_WAITS.size() + 1;
/// No attempt starts this long after the first.
constexpr auto RETRY_DEADLINE = 120s;

/// A request occupies a thread of the blocking pool, which sessions need too, and a stranger can cause any number of
/// alarms. So the uploads take turns.
constexpr std::size_t MOST_UPLOADS = 16;
constexpr auto LONGEST_WAIT_FOR_TURN = 12s;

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

Task<Result<HttpResponse>> post_in_turn(const AuditRecord& record) {
    static auto* running = new auto(rt::bounded_channel<rt::Tick>(MOST_UPLOADS));
    if (!co_await rt::timeout(LONGEST_WAIT_FOR_TURN, running->sender.send_when_ready({}))) {
        co_return fail("too many uploads at once");
    }
    const rt::Defer end_turn([] { running->receiver.try_recv(); });
    co_return co_await post_request_with_status(record.url, record.body);
}

Task<> post_audit_async(AuditRecord record) {
    const Instant start = Clock::now();
    for (std::size_t attempt = 1;; ++attempt) {
        const auto failure = judge_audit_answer(co_await post_in_turn(record));
        if (!failure) co_return;
        const Duration elapsed = Clock::now() - start;
        if (!failure->retryable || attempt == ATTEMPTS || elapsed >= RETRY_DEADLINE) {
            LOG_AT(dropped_level(*failure), "Audit post dropped (attempt {}/{}, {} elapsed): {}", attempt, ATTEMPTS,
                   elapsed_text(elapsed), failure->text);
            co_return;
        }
        LOG_WARN("Audit post failed (attempt {}/{}): {}", attempt, ATTEMPTS, failure->text);
        co_await rt::sleep(RETRY_WAITS[attempt - 1]);
        if (Clock::now() - start >= RETRY_DEADLINE) {
            LOG_AT(dropped_level(*failure), "Audit post dropped (attempt {}/{}, deadline passed during backoff): {}",
                   attempt, ATTEMPTS, failure->text);
            co_return;
        }
    }
}

Task<> post_seq_loop(rt::Receiver<AuditRecord> queue) {
    while (auto record = co_await queue.recv()) co_await post_audit_async(std::move(*record));
    LOG_DEBUG("post_seq_loop exited");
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

void post_audit(AuditRecord record) {
    rt::spawn(post_audit_async(std::move(record)));
}

rt::Sender<AuditRecord> start_ordered_audits() {
    auto queue = rt::unbounded_channel<AuditRecord>();
    rt::spawn(post_seq_loop(std::move(queue.receiver)));
    return std::move(queue.sender);
}

}  // namespace kelvoran::management
