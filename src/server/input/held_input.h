// The buttons that one peer holds down, and the keys that it has named by their meaning. The desktop repeats a key for
// as long as it is down, so a peer that leaves or loses control must let go even while others stay.
#pragma once

#include <vector>

#include "server/input/input_service.h"

namespace kelvoran::server::input_service {

class HeldInput {
public:
    void note(const vadro::KeyEvent& event);
    void note(const MouseInput& input);

    /// The events that let go of what is held, the latest press first. From then on nothing counts as held.
    std::vector<vadro::KeyEvent> take_key_releases();
    std::vector<MouseInput> take_button_releases();

private:
    std::vector<vadro::KeyEvent> key_releases_;
    std::vector<MouseInput> button_releases_;
};

}  // namespace kelvoran::server::input_service
