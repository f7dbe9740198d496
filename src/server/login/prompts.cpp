#include "server/login/prompts.h"

#include <algorithm>

#include "server/networks.h"

namespace kelvoran::server {

PromptPlace::~PromptPlace() {
    if (prompts_) prompts_->state_.lock()->waiting.erase(network_);
}

std::expected<PromptPlace, WaitingPrompts::Refusal> WaitingPrompts::claim(const IpAddr& from, bool stranger,
                                                                          Instant now) {
    const IpAddr network = peer_network(from);
    const auto state = state_.lock();
    if (state->waiting.contains(network)) return std::unexpected(Refusal::PeerWaits);
    if (state->waiting.size() >= MAX_WAITING) return std::unexpected(Refusal::TooMany);
    if (stranger) {
        const Instant due = std::max(state->strangers_due, now);
        if (due - now > (STRANGERS_AT_ONCE - 1) * ONE_MORE_STRANGER_EVERY) return std::unexpected(Refusal::TooMany);
        state->strangers_due = due + ONE_MORE_STRANGER_EVERY;
    }
    state->waiting.insert(network);
    return PromptPlace(*this, network);
}

WaitingPrompts& waiting_prompts() {
    static auto* prompts = new WaitingPrompts;
    return *prompts;
}

}  // namespace kelvoran::server
