#include "client/io_loop/shown_display.h"

#include <algorithm>

namespace kelvoran::client {
namespace {

// A host that names its displays keeps the name through any change of their place; one that doesn't can only be
// followed by where the display is.
bool is_same_display(const vadro::DisplayInfo& a, const vadro::DisplayInfo& b) {
    if (!a.name().empty() && !b.name().empty()) return a.name() == b.name();
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

}  // namespace

void ShownDisplay::on_login(const vadro::PeerInfo& peer) {
    displays_.assign(peer.displays().begin(), peer.displays().end());
    shown_ = is_listed(peer.current_display()) ? peer.current_display() : 0;
    chosen_ = displays_.empty() ? std::nullopt : std::optional(displays_[shown_]);
}

bool ShownDisplay::admits(const vadro::Misc& request) const {
    // Before the login tells of the host's displays, the host alone can judge.
    if (displays_.empty()) return true;
    if (request.has_switch_display()) return is_listed(request.switch_display().display());
    if (request.has_capture_displays() && !request.capture_displays().set().empty()) {
        const auto& set = request.capture_displays().set();
        return std::ranges::any_of(set, [this](int display) { return is_listed(display); });
    }
    return true;
}

void ShownDisplay::on_chosen(const vadro::Misc& request) {
    if (!request.has_switch_display() || !is_listed(request.switch_display().display())) return;
    shown_ = request.switch_display().display();
    chosen_ = displays_[shown_];
}

std::optional<int> ShownDisplay::on_list(const vadro::PeerInfo& peer) {
    displays_.assign(peer.displays().begin(), peer.displays().end());
    if (displays_.empty()) return std::nullopt;
    const int wanted = place_of_chosen();
    if (wanted == shown_) return std::nullopt;
    shown_ = wanted;
    return wanted;
}

bool ShownDisplay::is_listed(int display) const {
    return display >= 0 && static_cast<std::size_t>(display) < displays_.size();
}

int ShownDisplay::place_of_chosen() const {
    if (!chosen_) return 0;
    const auto found = std::ranges::find_if(
        displays_, [this](const vadro::DisplayInfo& info) { return is_same_display(info, *chosen_); });
    return found == displays_.end() ? 0 : static_cast<int>(found - displays_.begin());
}

}  // namespace kelvoran::client
