// Passes the host's news of its displays on to the interface, at a pace that no host can turn into a flood.
#pragma once

#include <optional>

#include "base/message.h"
#include "rt/prelude.h"
#include "rt/timer.h"

namespace kelvoran::client {

class Session;

/// When news may go out: a few pieces at once, then one every `SPACING` at most, however much of it the host sends.
class NewsPace {
public:
    static constexpr int BURST = 3;
    static constexpr Duration SPACING = 250ms;

    /// Whether news may go out now. If so, it counts.
    bool take(Instant now);
    /// When `take` will next say yes.
    Instant next() const { return due_ - (BURST - 1) * SPACING; }

private:
    /// When the pace would be free again had all the news so far come at once.
    Instant due_{};
};

/// Holds what the host says of its displays while it says too much, and passes on only the latest.
class DisplayNews {
public:
    explicit DisplayNews(Session& session) : session_(session) {}

    /// The host switched to a display, or changed the one shown.
    void on_switch(vadro::SwitchDisplay display, Instant now);
    /// The host announced its displays.
    void on_list(vadro::PeerInfo peer, Instant now);

    /// Ready when held news may go out, which `pass_on` then does.
    rt::Deadline& held() { return held_; }
    void pass_on(Instant now);

private:
    Session& session_;
    NewsPace pace_;
    std::optional<vadro::SwitchDisplay> switched_;
    std::optional<vadro::PeerInfo> listed_;
    rt::Deadline held_;
};

}  // namespace kelvoran::client
