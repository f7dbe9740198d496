#include "desktop/clipboard_updater.h"

#include <numeric>

#include "desktop/clipboard_proto.h"
#include "platform/memory.h"

namespace kelvoran::desktop {
namespace {

/// More copies than anybody makes while one is written.
constexpr std::size_t MOST_WAITING = 8;

/// Copies this long in all may have come in a great many small blocks, which the allocator keeps once they are freed.
constexpr std::size_t MANY_BLOCKS_FROM = 4 << 20;

}  // namespace

platform::ClipboardType owner_marker() {
    return {.kind = platform::ClipboardKind::Special, .special_name = "dyn.com.kelvoran.owner"};
}

ClipboardUpdater::ClipboardUpdater(Unpack unpack) : unpack_(std::move(unpack)) {}

void ClipboardUpdater::post(std::vector<vadro::Clipboard> clipboards, ClipboardSide side) {
    const std::size_t length = std::accumulate(
        clipboards.begin(), clipboards.end(), std::size_t{0},
        [](std::size_t sum, const vadro::Clipboard& clipboard) { return sum + clipboard.content().size(); });
    std::deque<Update> dropped;
    bool start = false;
    {
        auto waiting = waiting_.lock();
        waiting->updates.push_back({std::move(clipboards), side, length});
        waiting->length += length;
        waiting->come_through += length;
        while ((waiting->length > LARGEST_CLIPBOARD_COPY || waiting->updates.size() > MOST_WAITING) &&
               waiting->updates.size() > 1) {
            waiting->length -= waiting->updates.front().length;
            dropped.push_back(std::move(waiting->updates.front()));
            waiting->updates.pop_front();
        }
        start = !std::exchange(waiting->scheduled, true);
    }
    if (!dropped.empty())
        LOG_DEBUG("{} copies from the peer gave way to newer ones before they were written", dropped.size());
    if (!start) return;
    try {
        queue_.post([this] { write_waiting(); });
    } catch (...) {
        // Else no later update would start the writer.
        waiting_.lock()->scheduled = false;
        throw;
    }
}

void ClipboardUpdater::write_waiting() {
    while (true) {
        Update update;
        {
            auto waiting = waiting_.lock();
            if (waiting->updates.empty()) {
                waiting->scheduled = false;
                if (std::exchange(waiting->come_through, 0) >= MANY_BLOCKS_FROM) break;
                return;
            }
            update = std::move(waiting->updates.front());
            waiting->updates.pop_front();
            waiting->length -= update.length;
        }
        // A legal copy may still find the memory gone as it is unpacked, and nothing that fails in one copy may keep
        // the next from being written.
        try {
            write(std::move(update));
        } catch (const std::exception& exception) {
            LOG_WARN("A copy from the peer is dropped, as writing it failed: {}", exception.what());
        } catch (...) {
            LOG_WARN("A copy from the peer is dropped, as writing it failed");
        }
    }
    // They are freed by now, but the heap of the thread that read them keeps them.
    platform::return_free_pages();
}

void ClipboardUpdater::write(Update update) {
    auto entries = unpack_(std::move(update.clipboards));
    if (!entries) return LOG_WARN("A copy from the peer is refused: {}", entries.error());
    write(std::move(*entries), update.side);
}

void ClipboardUpdater::write(std::vector<platform::ClipboardEntry> entries, ClipboardSide side) {
    if (entries.empty()) return;
    if (!writer_) {
        auto opened = platform::ClipboardWriter::open();
        if (!opened) return LOG_ERROR("Failed to create clipboard context: {}", opened.error());
        writer_ = std::move(*opened);
    }
    const bool on_host = side == ClipboardSide::Host;
    entries.push_back({.type = owner_marker(), .data = Bytes(1, on_host ? WRITTEN_BY_HOST : WRITTEN_BY_CLIENT)});
    if (const auto written = writer_->write(std::move(entries))) {
        LOG_DEBUG("clipboard updated on {}", on_host ? "host" : "client");
    } else {
        LOG_DEBUG("Failed to set clipboard: {}", written.error());
        writer_.reset();
    }
}

}  // namespace kelvoran::desktop
