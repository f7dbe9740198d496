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

}  // namespace

PunchBudget::Verdict PunchBudget::start(const SocketAddr& target, Instant now) {
    if (punching_.contains(target)) return Verdict::AlreadyPunching;
    if (now < paid_until_ - (BURST - 1) * INTERVAL) return Verdict::OverBudget;
    paid_until_ = std::max(paid_until_, now) + INTERVAL;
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

}  // namespace kelvoran::rendezvous
