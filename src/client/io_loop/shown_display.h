// Which of the host's displays the session shows, kept on the same display while the host's list of them changes.
#pragma once

#include <optional>
#include <vector>

#include "base/message.h"

namespace kelvoran::client {

/// Follows the display that the user chose through the host's changes of its list, as the login does with a current
/// display that the list lacks: where the list moves it, to its new place; where it has gone, to the host's first
/// display, until it comes back. The host names its displays by their place in the list, so a display that moves
/// would otherwise be shown no more, and one that goes would leave the picture frozen.
class ShownDisplay {
public:
    /// The host's list at login, and the display that it shows first.
    void on_login(const vadro::PeerInfo& peer);

    /// Whether the host lists the display that a request to switch or to capture names. One that it doesn't list
    /// would stop the picture for nothing.
    bool admits(const vadro::Misc& request) const;
    /// The user's request, on its way to the host: a switch is the user's choice.
    void on_chosen(const vadro::Misc& request);

    /// The host's new list. Gives the display to switch to, when the one chosen is not the one shown any more.
    std::optional<int> on_list(const vadro::PeerInfo& peer);

private:
    bool is_listed(int display) const;
    int place_of_chosen() const;

    std::vector<vadro::DisplayInfo> displays_;
    std::optional<vadro::DisplayInfo> chosen_;
    int shown_ = 0;
};

}  // namespace kelvoran::client
