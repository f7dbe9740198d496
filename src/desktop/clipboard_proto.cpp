#include "desktop/clipboard_proto.h"

#include <algorithm>

#include "prask/png.h"
#include "rt/text.h"
#include "vadro_common/compress.h"

namespace kelvoran::desktop {
namespace {

using platform::ClipboardEntry;
using platform::ClipboardKind;

struct Format {
    ClipboardKind kind;
    vadro::ClipboardFormat format;
};

constexpr Format FORMATS[] = {
    {ClipboardKind::Text, vadro::Text},    {ClipboardKind::Html, vadro::Html},
    {ClipboardKind::Rtf, vadro::Rtf},      {ClipboardKind::Png, vadro::ImagePng},
    {ClipboardKind::Svg, vadro::ImageSvg}, {ClipboardKind::Special, vadro::Special},
};

/// The bytes of a format as it came, or unpacked within `budget`. None for what is damaged.
Result<std::optional<Bytes>> content_of(vadro::Clipboard& clipboard, std::size_t budget) {
    if (!clipboard.compress()) {
        const std::size_t size = clipboard.content().size();
        if (size > budget) return fail("a format of {} bytes, with {} left", size, budget);
        return std::move(*clipboard.mutable_content());
    }
    auto content = vadro_common::try_decompress(clipboard.content(), budget);
    if (content) return std::move(*content);
    if (content.error().is(std::errc::value_too_large))
        return fail("a format that unpacks past the {} bytes left", budget);
    return std::nullopt;
}

/// Pixels cost their size before they are unpacked: as `budget` allows, or not at all.
Result<std::optional<ClipboardEntry>> picture_from(vadro::Clipboard& clipboard, std::size_t& budget) {
    const std::int32_t width = clipboard.width();
    const std::int32_t height = clipboard.height();
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::uint64_t size = std::uint64_t{4} * width * height;
    if (size > budget) return fail("a picture of {}x{} ({} bytes), with {} left", width, height, size, budget);
    budget -= size;
    // Pixels that don't fill the picture, or overflow it, are damage: finding out costs no more than the picture.
    const auto rgba = content_of(clipboard, size);
    if (!rgba || !*rgba || (*rgba)->size() != size) return std::nullopt;
    auto png = prask::encode_png(width, height, {rt::u8((*rgba)->data()), (*rgba)->size()});
    if (!png) return std::nullopt;
    return ClipboardEntry{.type = {ClipboardKind::Png}, .data = std::move(*png)};
}

/// One format, which takes what it unpacks to from `budget`. None for what is damaged or unknown.
Result<std::optional<ClipboardEntry>> entry_from(vadro::Clipboard& clipboard, std::size_t& budget) {
    if (clipboard.format() == vadro::ImageRgba) return picture_from(clipboard, budget);
    const auto* known = std::ranges::find(FORMATS, clipboard.format(), &Format::format);
    if (known == std::end(FORMATS)) return std::nullopt;
    auto content = TRY(content_of(clipboard, budget));
    if (!content) return std::nullopt;
    budget -= content->size();

    ClipboardEntry entry{.type = {known->kind}, .data = std::move(*content)};
    switch (known->kind) {
        case ClipboardKind::Text:
        case ClipboardKind::Html:
        case ClipboardKind::Rtf:
            if (!rt::is_utf8(entry.data)) return std::nullopt;
            break;
        case ClipboardKind::Svg:
            if (!rt::is_utf8(entry.data)) entry.data.clear();
            break;
        case ClipboardKind::Special:
            if (!platform::is_usable_special_name(clipboard.special_name())) return std::nullopt;
            entry.type.special_name = clipboard.special_name();
            break;
        case ClipboardKind::Png: break;
    }
    return entry;
}

}  // namespace

vadro::Clipboard clipboard_data_to_proto(ClipboardEntry entry) {
    Bytes compressed = entry.type.kind == ClipboardKind::Png ? Bytes() : vadro_common::compress(entry.data);
    vadro::Clipboard clipboard;
    clipboard.set_format(std::ranges::find(FORMATS, entry.type.kind, &Format::kind)->format);
    clipboard.set_special_name(std::move(entry.type.special_name));
    clipboard.set_compress(!compressed.empty() && compressed.size() < entry.data.size());
    clipboard.set_content(std::move(clipboard.compress() ? compressed : entry.data));
    return clipboard;
}

Result<std::vector<ClipboardEntry>> clipboard_copy_from_proto(std::vector<vadro::Clipboard> clipboards) {
    if (clipboards.size() > MOST_CLIPBOARD_FORMATS)
        return fail("it holds {} formats, where a peer sends {} at most", clipboards.size(), MOST_CLIPBOARD_FORMATS);
    const bool has_png = std::ranges::count(clipboards, vadro::ImagePng, &vadro::Clipboard::format) > 0;
    std::size_t budget = LARGEST_CLIPBOARD_COPY;
    std::vector<ClipboardEntry> entries;
    for (vadro::Clipboard& clipboard : clipboards) {
        if (has_png && clipboard.format() == vadro::ImageRgba) continue;
        auto entry = entry_from(clipboard, budget);
        if (!entry) {
            return fail("its formats unpack past the {} bytes of a copy: {}", LARGEST_CLIPBOARD_COPY,
                        entry.error().message());
        }
        if (*entry) entries.push_back(std::move(**entry));
        // What is unpacked is kept, and what came packed is no longer needed.
        clipboard.Clear();
    }
    return entries;
}

}  // namespace kelvoran::desktop
