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

std::optional<ClipboardEntry> picture_from(std::int32_t width, std::int32_t height, ByteView rgba) {
    if (width <= 0 || height <= 0 || rgba.size() != std::uint64_t{4} * width * height) return std::nullopt;
    auto png = prask::encode_png(width, height, {rt::u8(rgba.data()), rgba.size()});
    if (!png) return std::nullopt;
    return ClipboardEntry{.type = {ClipboardKind::Png}, .data = std::move(*png)};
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

std::optional<ClipboardEntry> clipboard_data_from_proto(vadro::Clipboard clipboard) {
    auto content = clipboard.compress() ? vadro_common::try_decompress(clipboard.content())
                                        : std::move(*clipboard.mutable_content());
    if (!content) return std::nullopt;
    if (clipboard.format() == vadro::ImageRgba) return picture_from(clipboard.width(), clipboard.height(), *content);

    const auto* known = std::ranges::find(FORMATS, clipboard.format(), &Format::format);
    if (known == std::end(FORMATS)) return std::nullopt;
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

}  // namespace kelvoran::desktop
