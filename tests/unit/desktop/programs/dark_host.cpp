// A host in privacy mode whose peer holds a key down, waiting to be ended.

#include <unistd.h>

#include "desktop/privacy_mode.h"
#include "server/input/input_service.h"

int main() {
    kelvoran::server::input_service::fix_key_down_timeout_loop();
    if (!kelvoran::desktop::privacy_mode::turn_on_privacy(1)) return 1;

    vadro::KeyEvent event;
    event.set_control_key(vadro::Shift);
    event.set_down(true);
    kelvoran::server::input_service::handle_key(event);
    while (true) pause();
}
