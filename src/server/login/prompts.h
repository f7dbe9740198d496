// Keeps strangers from burying the local user in requests to let them in: each peer has one waiting at a time, only a
// few wait at once in all, and those that the host knows nothing of raise only a few a minute together.
#pragma once

#include <cstddef>
#include <expected>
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
    static constexpr std::size_t MAX_WAITING = 4;
    /// Strangers with no record come from as many addresses as they like, so they share these.
    static constexpr std::size_t STRANGERS_AT_ONCE = 6;
    static constexpr Duration ONE_MORE_STRANGER_EVERY = 10s;

    enum class Refusal {
        /// Another request of the same peer waits.
        PeerWaits,
        /// The local user has enough to answer.
        TooMany,
    };

    /// A stranger is a peer with no failure on record, which no throttle would hold back.
    std::expected<PromptPlace, Refusal> claim(const IpAddr& from, bool stranger, Instant now);

private:
    friend class PromptPlace;

    struct State {
        std::set<IpAddr> waiting;
        /// When the strangers' allowance is whole again: each prompt of theirs moves it on.
        Instant strangers_due{};
    };

    rt::Guarded<State> state_;
};

WaitingPrompts& waiting_prompts();

}  // namespace kelvoran::server
