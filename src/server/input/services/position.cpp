// The "mouse_pos" service: tells peers that draw the remote cursor where the pointer has gone.

#include "server/input/services/position.h"

#include <atomic>

#include "platform/cursor.h"
#include "server/input/mouse.h"
#include "server/input/services.h"

namespace kelvoran::server {
namespace {

using input_service::cursor_position_message;

constexpr Duration PERIOD = 33ms;
/// For this long a peer isn't told of movement, which is most likely the echo of its own.
constexpr Duration OWN_MOVE_ECHO = 300ms;

std::atomic<bool> recording = false;

struct StatePos {
    std::optional<platform::Point> position;

    void reset() { position.reset(); }
};

Result<> run_pos(const ServiceHandle& service, StatePos& state) {
    const auto position = recording ? platform::pointer_position() : std::nullopt;
    if (!position) return ok();

    if (state.position && state.position != position) {
        if (const auto move = input_service::latest_peer_move(); move && Clock::now() - move->time < OWN_MOVE_ECHO) {
            service.send_to_others(cursor_position_message(*position), move->conn_id);
        } else {
            service.send(cursor_position_message(*position));
        }
    }
    state.position = position;
    return service.snapshot([&](ServiceSwap& newcomers) {
        newcomers.send(cursor_position_message(*position));
        return ok();
    });
}

}  // namespace

std::unique_ptr<Service> new_mouse_pos_service() {
    auto service = std::make_unique<GenericService>(MOUSE_POS_SERVICE, NeedsSnapshot::Yes);
    service->repeat<StatePos>(PERIOD, run_pos);
    return service;
}

void input_service::try_start_record_cursor_pos() {
    recording = true;
}

void input_service::stop_record_cursor_pos() {
    recording = false;
}

}  // namespace kelvoran::server
