#include "client/io_loop/display_news.h"

#include <algorithm>

#include "client/session.h"

namespace kelvoran::client {

bool NewsPace::take(Instant now) {
    const Instant due = std::max(due_, now);
    if (due - now > (BURST - 1) * SPACING) return false;
    due_ = due + SPACING;
    return true;
}

void DisplayNews::on_switch(vadro::SwitchDisplay display, Instant now) {
    switched_ = std::move(display);
    pass_on(now);
}

void DisplayNews::on_list(vadro::PeerInfo peer, Instant now) {
    listed_ = std::move(peer);
    pass_on(now);
}

void DisplayNews::pass_on(Instant now) {
    if (!switched_ && !listed_) return;
    if (!pace_.take(now)) {
        held_ = rt::Deadline(pace_.next());
        return;
    }
    held_ = rt::Deadline();
    if (switched_) session_.show_switched_display(*std::exchange(switched_, std::nullopt));
    if (listed_) session_.ui().set_displays(*std::exchange(listed_, std::nullopt));
}

}  // namespace kelvoran::client
