#include "desktop/clipboard.h"

#include <algorithm>
#include <deque>
#include <numeric>

#include "desktop/clipboard_proto.h"
#include "platform/memory.h"
#include "rt/guarded.h"
#include "rt/serial_queue.h"
#include "vadro_common/version.h"

namespace kelvoran::desktop {
namespace {

using platform::ClipboardEntry;
using platform::ClipboardKind;
using platform::ClipboardType;

/// Goes with everything that this program writes, so that it isn't sent back as a new copy.
ClipboardType owner_marker() {
    return {.kind = ClipboardKind::Special, .special_name = "dyn.com.kelvoran.owner"};
}

/// More copies than anybody makes while one is written.
constexpr std::size_t MOST_WAITING = 8;

/// Copies this long in all may have come in a great many small blocks, which the allocator keeps once they are freed.
constexpr std::size_t MANY_BLOCKS_FROM = 4 << 20;

constexpr char WRITTEN_BY_HOST = 1;
constexpr char WRITTEN_BY_CLIENT = 2;

bool is_own_write(const std::vector<ClipboardEntry>& entries) {
    return std::ranges::any_of(entries, [](const ClipboardEntry& entry) {
        return entry.type == owner_marker() && !entry.data.empty() &&
               (entry.data[0] & (WRITTEN_BY_HOST | WRITTEN_BY_CLIENT)) != 0;
    });
}

Result<std::vector<ClipboardEntry>> read_entries(platform::ClipboardReader& reader, OwnWrites own_writes) {
    const ClipboardType formats[] = {
        {ClipboardKind::Text}, {ClipboardKind::Html}, {ClipboardKind::Rtf},
        {ClipboardKind::Png},  {ClipboardKind::Svg},  {ClipboardKind::Special, "XML Spreadsheet"},
        owner_marker(),
    };
    const bool skip_own = own_writes == OwnWrites::Skip;
    // The marker is read first to spare fetching a large picture for nothing, and last in case a write came between.
    if (skip_own && is_own_write(TRY(reader.read(std::span(formats).last(1))))) return {};
    // A change heard of late finds the next copy there already, which its own change would bring a second time.
    if (skip_own && reader.is_same_copy_as_before()) return {};
    auto entries = TRY(reader.read(formats));
    if (skip_own && is_own_write(entries)) return {};

    std::erase_if(entries, [](const ClipboardEntry& entry) {
        return entry.type == owner_marker() || (entry.type.kind == ClipboardKind::Text && entry.data.empty());
    });
    return entries;
}

/// Unpacks and writes updates one after the other, so that an older copy never lands on top of a newer. While one is
/// written, those that wait are kept as they came, a few and up to the length of one copy in all, less the oldest: a
/// peer that sends faster than they are written costs no more than that, and what it sent last is written next.
class Updater {
public:
    void post(std::vector<vadro::Clipboard> clipboards, ClipboardSide side) {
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
        if (start) queue_.post([this] { write_waiting(); });
    }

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

    void write_waiting() {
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
            auto entries = clipboard_copy_from_proto(std::move(update.clipboards));
            if (!entries) {
                LOG_WARN("A copy from the peer is refused: {}", entries.error());
                continue;
            }
            write(std::move(*entries), update.side);
        }
        // They are freed by now, but the heap of the thread that read them keeps them.
        platform::return_free_pages();
    }

    void write(std::vector<ClipboardEntry> entries, ClipboardSide side) {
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

    rt::Guarded<Waiting> waiting_;
    std::unique_ptr<platform::ClipboardWriter> writer_;
    rt::SerialQueue queue_{"clipboard-write"};
};

}  // namespace

std::optional<vadro::Message> read_clipboard_message(ClipboardContext& context, OwnWrites own_writes) {
    if (!context) context = platform::ClipboardReader::open().value_or(nullptr);
    if (!context) return std::nullopt;

    auto entries = read_entries(*context, own_writes);
    if (!entries) LOG_ERROR("Failed to get clipboard content. {}", entries.error());
    if (!entries || entries->empty()) return std::nullopt;

    // A peer refuses a copy whose formats unpack to more than this, and ends a session whose packet is longer than it
    // takes, so the largest formats stay here until the copy fits both.
    const auto length = [&] {
        return std::accumulate(entries->begin(), entries->end(), std::size_t{0},
                               [](std::size_t sum, const ClipboardEntry& entry) { return sum + entry.data.size(); });
    };
    while (length() > LARGEST_CLIPBOARD_COPY) {
        const auto largest =
            std::ranges::max_element(*entries, {}, [](const ClipboardEntry& entry) { return entry.data.size(); });
        LOG_INFO("A format of {} bytes unpacked makes the copy larger than a peer takes, and is not shared",
                 largest->data.size());
        entries->erase(largest);
    }
    vadro::Message message;
    auto& clipboards = *message.mutable_multi_clipboards()->mutable_clipboards();
    for (ClipboardEntry& entry : *entries) *clipboards.Add() = clipboard_data_to_proto(std::move(entry));
    while (message.ByteSizeLong() > LARGEST_CLIPBOARD_COPY) {
        const auto largest = std::ranges::max_element(
            clipboards, {}, [](const vadro::Clipboard& clipboard) { return clipboard.content().size(); });
        LOG_INFO("A copy of {} bytes is larger than a peer takes, and is not shared", largest->content().size());
        clipboards.erase(largest);
    }
    if (clipboards.empty()) return std::nullopt;
    return message;
}

std::optional<vadro::Message> check_clipboard(ClipboardContext& context) {
    return read_clipboard_message(context, OwnWrites::Skip);
}

void update_clipboard(std::vector<vadro::Clipboard> clipboards, ClipboardSide side) {
    static auto& updater = *new Updater;
    updater.post(std::move(clipboards), side);
}

bool is_support_multi_clipboard(std::string_view peer_version, std::string_view peer_platform) {
    using vadro_common::get_version_number;
    if (peer_platform.empty() || peer_platform == "iOS") return false;
    return get_version_number(peer_version) >= get_version_number(peer_platform == "Android" ? "1.3.3" : "1.3.0");
}

std::optional<vadro::Message> get_msg_if_not_support_multi_clip(std::string_view peer_version,
                                                                std::string_view peer_platform,
                                                                const vadro::MultiClipboards& multi) {
    if (is_support_multi_clipboard(peer_version, peer_platform)) return std::nullopt;
    const auto text = std::ranges::find(multi.clipboards(), vadro::Text, &vadro::Clipboard::format);
    if (text == multi.clipboards().end()) return std::nullopt;
    vadro::Message message;
    *message.mutable_clipboard() = *text;
    return message;
}

}  // namespace kelvoran::desktop
