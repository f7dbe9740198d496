#include "desktop/clipboard.h"

#include <algorithm>
#include <numeric>

#include "desktop/clipboard_proto.h"
#include "desktop/clipboard_updater.h"
#include "vadro_common/version.h"

namespace kelvoran::desktop {
namespace {

using platform::ClipboardEntry;
using platform::ClipboardKind;
using platform::ClipboardType;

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

/// What a read of the clipboard gives to send, and whether it leaves formats of the copy out, too large for a peer.
struct Read {
    std::optional<vadro::Message> message{};
    bool left_out = false;
};

Read read_shareable(platform::ClipboardReader& reader, OwnWrites own_writes) {
    auto entries = read_entries(reader, own_writes);
    if (!entries && entries.error().is(std::errc::value_too_large)) {
        LOG_INFO("A copy is larger than a peer takes, and is not shared: {}", entries.error());
        return {.left_out = true};
    }
    if (!entries) LOG_ERROR("Failed to get clipboard content. {}", entries.error());
    if (!entries || entries->empty()) return {};

    // A peer refuses a copy whose formats unpack to more than this, and ends a session whose packet is longer than it
    // takes, so the largest formats stay here until the copy fits both.
    Read read{.message = vadro::Message()};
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
        read.left_out = true;
    }
    auto& clipboards = *read.message->mutable_multi_clipboards()->mutable_clipboards();
    for (ClipboardEntry& entry : *entries) *clipboards.Add() = clipboard_data_to_proto(std::move(entry));
    while (read.message->ByteSizeLong() > LARGEST_CLIPBOARD_COPY) {
        const auto largest = std::ranges::max_element(
            clipboards, {}, [](const vadro::Clipboard& clipboard) { return clipboard.content().size(); });
        LOG_INFO("A copy of {} bytes is larger than a peer takes, and is not shared", largest->content().size());
        clipboards.erase(largest);
        read.left_out = true;
    }
    if (clipboards.empty()) read.message.reset();
    return read;
}

Read read_copy(ClipboardContext& context, OwnWrites own_writes) {
    if (!context) context = platform::ClipboardReader::open().value_or(nullptr);
    if (!context) return {};

    Read read = read_shareable(*context, own_writes);
    // A large copy takes a while to read and pack, and a newer one may come meanwhile, made here or written from the
    // peer. Sent after it, this one would take its place on the peer. The newer one's own change brings it next, or
    // nothing where the peer sent it.
    if ((read.message || read.left_out) && context->is_overtaken()) {
        LOG_INFO("A copy gave way to a newer one while it was read, and is not shared");
        return {};
    }
    return read;
}

/// An empty text: what a peer's clipboard holds once this one holds nothing that can be shared.
vadro::Message nothing_to_share() {
    vadro::Message message;
    message.mutable_multi_clipboards()->add_clipboards()->set_format(vadro::Text);
    return message;
}

}  // namespace

std::optional<vadro::Message> read_clipboard_message(ClipboardContext& context, OwnWrites own_writes) {
    return read_copy(context, own_writes).message;
}

std::optional<vadro::Message> check_clipboard(ClipboardContext& context) {
    Read read = read_copy(context, OwnWrites::Skip);
    // Else the peer's clipboard would go on offering the copy shared before as the newest, which may be a password.
    if (!read.message && read.left_out) return nothing_to_share();
    return std::move(read.message);
}

void update_clipboard(std::vector<vadro::Clipboard> clipboards, ClipboardSide side) {
    static auto& updater = *new ClipboardUpdater(clipboard_copy_from_proto);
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
