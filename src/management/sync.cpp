#include "management/sync.h"

#include <atomic>

#include "common/json.h"
#include "management/api_server.h"
#include "management/post.h"
#include "rt/guarded.h"
#include "vadro_common/config/config.h"
#include "vadro_common/crypto.h"
#include "vadro_common/version.h"

namespace kelvoran::management {
namespace {

constexpr auto CHECK_PERIOD = 1s;
constexpr auto BUSY_PERIOD = 3s;
constexpr auto IDLE_PERIOD = 15s;
constexpr int MOST_DOUBLINGS = 4;
constexpr std::size_t MOST_UNREAD_ORDERS = 16;

std::atomic<bool> full_server = false;

auto lock_listeners() {
    static auto* all = new rt::Guarded<std::vector<rt::Sender<ConnIds>>>;
    return all->lock();
}

std::string heartbeat_body(const ConnIds& alive) {
    return dump_json({
        {"id", vadro_common::config::Config::get_id()},
        {"uuid", vadro_common::crypto::base64_encode(vadro_common::get_uuid())},
        {"version", vadro_common::VERSION},
        {"conns", alive},
    });
}

/// Compared as JSON, so that a number which is too large cannot wrap round to somebody's id.
ConnIds named_in(const Json& order, ConnIds alive) {
    std::erase_if(alive, [&](std::int32_t id) { return std::find(order.begin(), order.end(), id) == order.end(); });
    return alive;
}

void obey(const Json& answer, const ConnIds& alive) {
    full_server = answer.value("pro", Json()) == true;
    const ConnIds doomed = named_in(answer.value("disconnect", Json()), alive);
    if (doomed.empty()) return;
    const auto listeners = lock_listeners();
    for (const auto& listener : *listeners) listener.send(doomed);
}

Task<Result<>> send_heartbeat(const std::string& server, const ConnIds& alive) {
    const auto response = CO_TRY(co_await post_request_with_status(server + "/api/heartbeat", heartbeat_body(alive)));
    if (!response.is_success()) co_return fail("status {}", response.status);
    const Json answer = parse_json(response.body).value_or(Json());
    obey(answer.is_object() ? answer : Json::object(), alive);
    co_return ok();
}

/// Until the settings name another server.
Task<> report_to(const std::string server, const std::function<ConnIds()>& alive_conns) {
    HeartbeatSchedule schedule;
    while (get_private_api_server() == server) {
        ConnIds alive = alive_conns();
        if (!server.empty() && schedule.is_due(alive, Clock::now())) {
            const auto outcome = co_await send_heartbeat(server, alive);
            if (!outcome) LOG_DEBUG("Heartbeat failed: {}", outcome.error());
            schedule.on_outcome(std::move(alive), outcome.has_value(), Clock::now());
        }
        co_await rt::sleep(CHECK_PERIOD);
    }
    full_server = false;
}

Task<> keep_reporting(std::function<ConnIds()> alive_conns) {
    while (true) co_await report_to(get_private_api_server(), alive_conns);
}

}  // namespace

void start_vadros_sync(std::function<ConnIds()> alive_conns) {
    rt::spawn(keep_reporting(std::move(alive_conns)));
}

rt::Receiver<ConnIds> signal_receiver() {
    auto orders = rt::bounded_channel<ConnIds>(MOST_UNREAD_ORDERS);
    const auto listeners = lock_listeners();
    std::erase_if(*listeners, [](const auto& listener) { return listener.is_closed(); });
    listeners->push_back(std::move(orders.sender));
    return std::move(orders.receiver);
}

bool is_pro() {
    return full_server;
}

bool HeartbeatSchedule::is_due(const ConnIds& alive, Instant now) const {
    if (!last_ || (failures_ == 0 && alive != reported_)) return true;
    return now - *last_ >= (alive.empty() ? IDLE_PERIOD : BUSY_PERIOD) * (1 << failures_);
}

void HeartbeatSchedule::on_outcome(ConnIds reported, bool answered, Instant now) {
    last_ = now;
    reported_ = std::move(reported);
    failures_ = answered ? 0 : std::min(failures_ + 1, MOST_DOUBLINGS);
}

}  // namespace kelvoran::management
