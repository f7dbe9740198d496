// Keeps one peer from burying the local user in requests to let it in: each peer has one waiting at a time.
#pragma once

#include <optional>
#include <set>
#include <utility>

#include "rt/guarded.h"
#include "rt/prelude.h"

namespace kelvoran::server {

class WaitingPrompts;

/// A request that waits for the local user's answer. The peer may ask again once this is gone.
class PromptPlace {
public:
    PromptPlace(PromptPlace&& other) noexcept
        : prompts_(std::exchange(other.prompts_, nullptr)), network_(other.network_) {}
    PromptPlace& operator=(PromptPlace&& other) noexcept {
        std::swap(prompts_, other.prompts_);
        std::swap(network_, other.network_);
        return *this;
    }
    ~PromptPlace();

private:
    friend class WaitingPrompts;
    PromptPlace(WaitingPrompts& prompts, const IpAddr& network) : prompts_(&prompts), network_(network) {}

    WaitingPrompts* prompts_;
    IpAddr network_;
};

/// Peers are counted by `peer_network`. Any thread may use it.
class WaitingPrompts {
public:
    /// Nothing while another request of the same peer waits.
    std::optional<PromptPlace> claim(const IpAddr& from);

private:
    friend class PromptPlace;

    rt::Guarded<std::set<IpAddr>> waiting_;
};

WaitingPrompts& waiting_prompts();

}  // namespace kelvoran::server
