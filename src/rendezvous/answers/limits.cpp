#include "rendezvous/answers/limits.h"

#include <algorithm>

#include "rt/guarded.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::rendezvous {
namespace {

rt::Guarded<PunchBudget>& host_budget() {
    static auto* budget = new rt::Guarded<PunchBudget>();
    return *budget;
}

rt::Guarded<Rate>& relay_rate() {
    static auto* rate = new rt::Guarded<Rate>(std::in_place, RELAY_BURST, RELAY_INTERVAL);
    return *rate;
}

}  // namespace

bool Rate::take(Instant now) {
    if (now < paid_until_ - (burst_ - 1) * interval_) return false;
    paid_until_ = std::max(paid_until_, now) + interval_;
    return true;
}

PunchBudget::Verdict PunchBudget::start(const SocketAddr& target, Instant now) {
    if (punching_.contains(target)) return Verdict::AlreadyPunching;
    if (!rate_.take(now)) return Verdict::OverBudget;
    punching_.insert(target);
    return Verdict::Start;
}

void PunchBudget::finish(const SocketAddr& target) {
    punching_.erase(target);
}

PunchTicket::~PunchTicket() {
    if (target_) host_budget().lock()->finish(*target_);
}

PunchTicket start_punch(const SocketAddr& target, Instant now) {
    switch (host_budget().lock()->start(target, now)) {
        case PunchBudget::Verdict::Start: return PunchTicket(target);
        case PunchBudget::Verdict::AlreadyPunching:
            LOG_THROTTLED(DEBUG, 60s, "declined a punch to {}: it is being punched already", target);
            break;
        case PunchBudget::Verdict::OverBudget:
            LOG_THROTTLED(WARN, 60s, "declined a punch to {}: punches start at most {} a second", target,
                          1s / PunchBudget::INTERVAL);
            break;
    }
    return {};
}

bool may_dial_relay(Instant now) {
    if (relay_rate().lock()->take(now)) return true;
    LOG_THROTTLED(WARN, 60s, "declined a relay: relays are dialled at most {} a second", 1s / RELAY_INTERVAL);
    return false;
}

}  // namespace kelvoran::rendezvous
