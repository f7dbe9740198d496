// The services that every registry starts with.
#include "server/audio/audio_service.h"
#include "server/input/services.h"
#include "server/server.h"
#include "server/video/display_service.h"

namespace kelvoran::server {

ServerPtr new_server() {
    const auto server = std::make_shared<Server>();
    server->add_service(audio_service::create());
    server->add_service(display_service::create());
    server->add_service(new_clipboard_service());
    server->add_service(new_mouse_cursor_service());
    server->add_service(new_mouse_pos_service());
    server->add_service(new_window_focus_service());
    server->add_service(new_focus_report_service());
    return server;
}

const ServerPtr& client_server() {
    static const auto* server = new ServerPtr(std::make_shared<Server>());
    (*server)->add_service_if_missing(audio_service::NAME, audio_service::create);
    return *server;
}

}  // namespace kelvoran::server
