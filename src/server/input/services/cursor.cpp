// The "mouse_cursor" service: tells peers what the pointer looks like. Each gets a shape's image once, and from then
// on only its id.

#include "platform/cursor.h"

#include <unordered_map>

#include "base/message.h"
#include "prask/cursor_content_id.h"
#include "rt/guarded.h"
#include "server/input/input_service.h"
#include "server/input/services.h"
#include "vadro_common/compress.h"

namespace kelvoran::server {
namespace {

constexpr Duration PERIOD = 33ms;
constexpr std::size_t CACHE_BOUND = 32 << 20;

using MessagesById = std::unordered_map<std::uint64_t, SharedMessage>;

/// One compressed message for each shape, shared by all connections.
struct CursorShapes {
    MessagesById shapes;
    std::size_t total = 0;
};

rt::Guarded<CursorShapes>& cursor_shapes() {
    static auto& shapes = *new rt::Guarded<CursorShapes>;
    return shapes;
}

SharedMessage shared_cursor_shape(const platform::CursorImage& image) {
    const auto id = prask::cursor_content_id(image.width, image.height, image.hotspot.x, image.hotspot.y, image.rgba);
    if (auto cached = input_service::cursor_data_message(id)) return cached;

    auto message = std::make_shared<vadro::Message>();
    auto& data = *message->mutable_cursor_data();
    data.set_id(id);
    data.set_hotx(image.hotspot.x);
    data.set_hoty(image.hotspot.y);
    data.set_width(image.width);
    data.set_height(image.height);
    data.set_colors(vadro_common::compress(image.rgba));

    const auto cache = cursor_shapes().lock();
    if (cache->total + data.colors().size() >= CACHE_BOUND) *cache = {};
    cache->total += data.colors().size();
    return cache->shapes[id] = std::move(message);
}

class MouseCursorSub {
public:
    explicit MouseCursorSub(ConnInner connection) : connection_(std::move(connection)) {}

    std::int32_t id() const { return connection_.id(); }

    void send(const SharedMessage& message) {
        if (!message->has_cursor_data()) return connection_.send(message);
        SharedMessage& id_only = sent_ids_[message->cursor_data().id()];
        if (id_only) return connection_.send(id_only);

        connection_.send(message);
        auto reminder = std::make_shared<vadro::Message>();
        reminder->set_cursor_id(message->cursor_data().id());
        id_only = std::move(reminder);
    }

private:
    ConnInner connection_;
    MessagesById sent_ids_;
};

struct StateCursor {
    std::unique_ptr<platform::CursorWatcher> watcher;
    std::uint64_t seed = 0;
    SharedMessage current;

    /// Every peer that may type subscribes here, so whatever is still held down now belongs to nobody.
    void reset() {
        *this = {};
        cursor_shapes().replace({});
        input_service::fix_key_down_timeout(true);
    }
};

Result<> publish_changes(const ServiceHandle& service, StateCursor& state) {
    if (!state.watcher) state.watcher = TRY(platform::CursorWatcher::open());
    const auto seed = state.watcher->seed();
    if (!seed) {
        state = {};
        return fail(seed.error());
    }
    // Noted first, so that an image that can't be read isn't tried over and over.
    if (std::exchange(state.seed, *seed) == *seed) return ok();

    const auto image = TRY(state.watcher->image());
    // A peer would refuse it, and keep what it showed before all the same.
    if (std::max(image.width, image.height) > prask::MAX_CURSOR_SIDE) {
        LOG_WARN("A cursor of {}x{} is larger than peers show, so they keep the one before", image.width, image.height);
        return ok();
    }
    const SharedMessage shape = shared_cursor_shape(image);
    LOG_TRACE("Cursor data updated, hcursor: {}", *seed);
    if (std::exchange(state.current, shape) != shape) service.send_shared(shape);
    return ok();
}

Result<> run_cursor(const ServiceHandle& service, StateCursor& state) {
    TRY(publish_changes(service, state));
    return service.snapshot([&](ServiceSwap& newcomers) {
        if (state.current) newcomers.send_shared(state.current);
        return ok();
    });
}

}  // namespace

std::unique_ptr<Service> new_mouse_cursor_service() {
    auto service = std::make_unique<ServiceTmpl<MouseCursorSub, ConnInner>>(MOUSE_CURSOR_SERVICE, NeedsSnapshot::Yes);
    service->repeat<StateCursor>(PERIOD, run_cursor);
    return service;
}

SharedMessage input_service::cursor_data_message(std::uint64_t id) {
    const auto cache = cursor_shapes().lock();
    const auto found = cache->shapes.find(id);
    return found == cache->shapes.end() ? nullptr : found->second;
}

}  // namespace kelvoran::server
