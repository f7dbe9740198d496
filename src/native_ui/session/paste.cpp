#include "native_ui/session/paste.h"

#include "desktop/clipboard_proto.h"

namespace kelvoran::native_ui {
namespace {

using platform::ClipboardKind;

struct Pasted {
    ClipboardKind kind;
    Paste::Kind paste;
};

/// In the order that a paste prefers them.
constexpr Pasted FORMATS[] = {{ClipboardKind::Png, Paste::Kind::Picture}, {ClipboardKind::Text, Paste::Kind::Text}};

}  // namespace

Result<std::optional<Paste>> read_paste(platform::ClipboardReader& clipboard) {
    for (const auto& [kind, paste] : FORMATS) {
        const platform::ClipboardType wanted[] = {{kind}};
        auto entries = TRY(clipboard.read(wanted));
        if (entries.empty() || entries.front().data.empty()) continue;

        // What a host unpacks of a copy, which is also what keeps its message within the host's packet bound. It is
        // checked before anything is packed.
        platform::ClipboardEntry& entry = entries.front();
        if (entry.data.size() > desktop::LARGEST_CLIPBOARD_COPY) {
            return fail(Error(fmt::format("a format of {} bytes, where a host takes {} at most", entry.data.size(),
                                          desktop::LARGEST_CLIPBOARD_COPY),
                              make_error_code(std::errc::value_too_large)));
        }
        Paste pasted{.kind = paste, .message = {}};
        *pasted.message.mutable_multi_clipboards()->add_clipboards() =
            desktop::clipboard_data_to_proto(std::move(entry));
        return pasted;
    }
    return std::nullopt;
}

std::string refusal_key(const Error& error) {
    if (error.is(std::errc::value_too_large)) {
        // Roughly what a host takes, in MB.
        constexpr std::size_t MEGABYTE = 1 << 20;
        const std::size_t most = (desktop::LARGEST_CLIPBOARD_COPY + MEGABYTE / 2) / MEGABYTE;
        return fmt::format("paste-too-large-{{{}}}-tip", most);
    }
    if (error.is(std::errc::timed_out)) return "paste-owner-silent-tip";
    return "paste-unreadable-tip";
}

}  // namespace kelvoran::native_ui
