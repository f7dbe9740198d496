// The one writer of a peer's copies: it unpacks them and puts them on the clipboard, one after the other.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/clipboard.h"
#include "rt/guarded.h"
#include "rt/serial_queue.h"

namespace kelvoran::desktop {

/// Goes with everything that this program writes, so that it isn't sent back as a new copy. Its byte tells who wrote.
platform::ClipboardType owner_marker();
inline constexpr char WRITTEN_BY_HOST = 1;
inline constexpr char WRITTEN_BY_CLIENT = 2;

/// Unpacks and writes updates one after the other, so that an older copy never lands on top of a newer. While one is
/// written, those that wait are kept as they came, a few and up to the length of one copy in all, less the oldest: a
/// peer that sends faster than they are written costs no more than that, and what it sent last is written next. An
/// update that fails, however it fails, is dropped, and the next is written.
class ClipboardUpdater {
public:
    using Unpack = std::function<Result<std::vector<platform::ClipboardEntry>>(std::vector<vadro::Clipboard>)>;

    /// `unpack` turns a peer's formats into the entries that are written.
    explicit ClipboardUpdater(Unpack unpack);
    ClipboardUpdater(const ClipboardUpdater&) = delete;

    /// Returns at once.
    void post(std::vector<vadro::Clipboard> clipboards, ClipboardSide side);

private:
    struct Update {
        std::vector<vadro::Clipboard> clipboards{};
        ClipboardSide side{};
        std::size_t length = 0;
    };

    struct Waiting {
        std::deque<Update> updates;
        std::size_t length = 0;
        /// Since the writer last ran out of work.
        std::size_t come_through = 0;
        bool scheduled = false;
    };

    void write_waiting();
    void write(Update update);
    void write(std::vector<platform::ClipboardEntry> entries, ClipboardSide side);

    const Unpack unpack_;
    rt::Guarded<Waiting> waiting_;
    std::unique_ptr<platform::ClipboardWriter> writer_;
    rt::SerialQueue queue_{"clipboard-write"};
};

}  // namespace kelvoran::desktop
