#include "desktop/clipboard_listener.h"

#include <atomic>
#include <map>

#include "platform/clipboard.h"
#include "rt/guarded.h"

namespace kelvoran::desktop::clipboard_listener {
namespace {

struct ClipboardListener {
    /// Locked before `subscribers`, and never by the watcher's thread, so that it can be joined under this lock.
    rt::Guarded<std::unique_ptr<platform::ClipboardWatcher>> watcher;
    rt::Guarded<std::map<std::string, rt::Sender<ClipboardEvent>>> subscribers;
    std::atomic<std::uint64_t> change_count = 0;
};

ClipboardListener& listener() {
    static auto& instance = *new ClipboardListener;
    return instance;
}

void announce_change() {
    ++listener().change_count;
    const auto subscribers = listener().subscribers.lock();
    for (const auto& [name, events] : *subscribers) events.send(ClipboardEvent::Changed);
}

}  // namespace

Result<> subscribe(std::string name, rt::Sender<ClipboardEvent> events) {
    LOG_INFO("Subscribe clipboard listener: {}", name);
    const auto watcher = listener().watcher.lock();
    listener().subscribers.lock()->insert_or_assign(name, std::move(events));

    if (*watcher && !(*watcher)->is_running()) {
        LOG_WARN("Cleaning up stale clipboard listener handle");
        watcher->reset();
    }
    if (!*watcher) {
        LOG_INFO("Start clipboard listener thread");
        auto started = platform::ClipboardWatcher::start(announce_change);
        if (!started) return fail("Failed to create clipboard listener: {}", started.error());
        *watcher = std::move(*started);
        LOG_INFO("Clipboard listener thread started");
    }
    LOG_INFO("Clipboard listener subscribed: {}", name);
    return ok();
}

void unsubscribe(const std::string& name) {
    LOG_INFO("Unsubscribe clipboard listener: {}", name);
    const auto watcher = listener().watcher.lock();
    if (const auto removed = listener().subscribers.lock()->extract(name))
        removed.mapped().send(ClipboardEvent::Stopped);

    if (const bool deserted = listener().subscribers.lock()->empty(); deserted && *watcher) {
        LOG_INFO("Stop clipboard listener thread");
        watcher->reset();
        LOG_INFO("Clipboard listener thread stopped");
    }
    LOG_INFO("Clipboard listener unsubscribed: {}", name);
}

std::uint64_t change_count() {
    return listener().change_count;
}

}  // namespace kelvoran::desktop::clipboard_listener
