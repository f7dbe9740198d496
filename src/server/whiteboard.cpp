#include "server/whiteboard.h"

#include <set>

#include "rt/channel.h"
#include "rt/guarded.h"
#include "server/child_processes.h"

namespace kelvoran::server::whiteboard {
namespace {

using ipc::CustomEvent;
using Event = ipc::Data::Whiteboard;

/// An overlay that is this far behind has no use for yet another position.
constexpr std::size_t MAX_QUEUED_CURSORS = 256;

struct Registry {
    std::set<std::string> keys;
    /// Closed while no worker runs.
    rt::Sender<Event> events;
};

rt::Guarded<Registry>& registry() {
    static auto* instance = new rt::Guarded<Registry>;
    return *instance;
}

Task<Result<>> forward_events(rt::Receiver<Event> events) {
    auto overlay = CO_TRY(co_await reach_helper(ipc::WHITEBOARD_CHANNEL, "--whiteboard"));
    while (auto event = co_await events.recv()) CO_TRY(co_await overlay.send(std::move(*event)));
    co_return ok();
}

Task<> run_worker(rt::Receiver<Event> events) {
    const auto outcome = co_await forward_events(std::move(events));
    if (!outcome) LOG_WARN("Failed to reach the whiteboard: {}", outcome.error());
}

}  // namespace

std::string cursor_key(std::int32_t conn_id) {
    return fmt::format("{}-cursor", conn_id);
}

void register_whiteboard(const std::string& key) {
    const auto state = registry().lock();
    if (!state->keys.insert(key).second || !state->events.is_closed()) return;
    auto [sender, receiver] = rt::unbounded_channel<Event>();
    state->events = std::move(sender);
    rt::spawn(run_worker(std::move(receiver)));
}

void unregister_whiteboard(const std::string& key) {
    const auto state = registry().lock();
    if (state->keys.erase(key) == 0) return;
    state->events.send({.key = key, .event = CustomEvent::Clear{}});
    if (state->keys.empty()) std::exchange(state->events, {}).send({.event = CustomEvent::Exit{}});
}

void update_whiteboard(const std::string& key, CustomEvent::Cursor cursor) {
    const auto state = registry().lock();
    if (state->keys.contains(key) && state->events.size() < MAX_QUEUED_CURSORS) {
        state->events.send({.key = key, .event = std::move(cursor)});
    }
}

}  // namespace kelvoran::server::whiteboard
