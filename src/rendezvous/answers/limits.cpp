#include "rendezvous/answers/limits.h"

#include <algorithm>

#include "rendezvous/answers/reported_relays.h"
#include "rt/guarded.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::rendezvous {
namespace {

rt::Guarded<PunchBudget>& host_budget() {
    static auto* budget = new rt::Guarded<PunchBudget>();
    return *budget;
}

rt::Guarded<RelayBudget>& relay_budget() {
    static auto* budget = new rt::Guarded<RelayBudget>();
    return *budget;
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

bool RelayBudget::take(Relay relay, Instant now) {
    return (relay == Relay::Known ? known_ : other_).take(now);
}

bool may_dial_relay(std::string_view relay, std::string_view rendezvous_host, Instant now) {
    if (is_known_relay(relay, rendezvous_host)) {
        if (relay_budget().lock()->take(RelayBudget::Relay::Known, now)) return true;
        LOG_THROTTLED(WARN, 60s, "declined a relay to {:?}: the host's own relays are dialled at most {} a second",
                      relay, 1s / RelayBudget::INTERVAL);
        return false;
    }
    if (relay_budget().lock()->take(RelayBudget::Relay::Other, now)) return true;
    LOG_THROTTLED(WARN, 60s, "declined a relay: relays are dialled at most {} a second", 1s / RelayBudget::INTERVAL);
    return false;
}

}  // namespace kelvoran::rendezvous
