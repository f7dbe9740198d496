#include "server/login/prompts.h"

#include "server/networks.h"

namespace kelvoran::server {

PromptPlace::~PromptPlace() {
    if (prompts_) prompts_->waiting_.lock()->erase(network_);
}

std::optional<PromptPlace> WaitingPrompts::claim(const IpAddr& from) {
    const IpAddr network = peer_network(from);
    if (!waiting_.lock()->insert(network).second) return std::nullopt;
    return PromptPlace(*this, network);
}

WaitingPrompts& waiting_prompts() {
    static auto* prompts = new WaitingPrompts;
    return *prompts;
}

}  // namespace kelvoran::server
