#include "server/connection/access/authed_conn_id.h"

#include <mutex>

#include "server/input/input_service.h"
#include "server/input/services.h"
#include "server/keep_awake.h"
#include "server/live_connections.h"
#include "server/video/display_service.h"

namespace kelvoran::server {
namespace {

/// Keeps a peer that leaves from stopping the cursor recorder under one that is just arriving.
std::mutex arrival_mutex;

bool remove_and_see_if_desktop_is_vacant(std::int32_t conn_id) {
    const std::scoped_lock lock(arrival_mutex);
    live_connections().remove_authorized(conn_id);
    const bool vacant = live_connections().authorized(SessionScope::Remote).empty();
    if (vacant) input_service::stop_record_cursor_pos();
    return vacant;
}

}  // namespace

AuthedConnID::AuthedConnID(const ConnectionContext& context) : id_(context.id()), scope_(context.scope()) {
    const std::scoped_lock lock(arrival_mutex);
    live_connections().add_authorized({id_, scope_, context.session_key(), displaced_});
    if (scope_ == SessionScope::Remote) input_service::try_start_record_cursor_pos();
    check_wake_lock();
}

AuthedConnID::~AuthedConnID() {
    input_service::forget_connection(id_);
    if (remove_and_see_if_desktop_is_vacant(id_) && scope_ == SessionScope::Remote) {
        // Each peer has let go of its own keys, but the caps lock and the layout may still be as peers left them.
        input_service::fix_key_down_timeout(true);
        display_service::restore_resolutions();
    }
    check_wake_lock();
}

}  // namespace kelvoran::server
