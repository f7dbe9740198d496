#include "client/io_loop/cursors.h"

#include <zstd.h>

#include "prask/cursor_content_id.h"
#include "rt/log.h"

namespace kelvoran::client {
namespace {

constexpr std::size_t RGBA_BYTES = 4;

Result<Bytes> decompress_exactly(ByteView compressed, std::size_t expected) {
    if (const std::size_t limit = ZSTD_compressBound(expected); compressed.size() > limit) {
        return fail("compressed cursor data too large: {} bytes (limit {})", compressed.size(), limit);
    }
    Bytes pixels(expected, '\0');
    const std::size_t length = ZSTD_decompress(pixels.data(), pixels.size(), compressed.data(), compressed.size());
    if (ZSTD_isError(length) != 0) return fail("{}", ZSTD_getErrorName(length));
    if (length != expected) return fail("invalid RGBA length: expected {}, got {}", expected, length);
    return pixels;
}

}  // namespace

Result<vadro::CursorData> decode_cursor_data(vadro::CursorData cursor) {
    const int width = cursor.width();
    const int height = cursor.height();
    if (width < 1 || width > prask::MAX_CURSOR_SIDE || height < 1 || height > prask::MAX_CURSOR_SIDE) {
        return fail("invalid source size {}x{}", width, height);
    }
    if (cursor.hotx() < 0 || cursor.hotx() >= width || cursor.hoty() < 0 || cursor.hoty() >= height) {
        return fail("hotspot ({},{}) is outside the cursor image", cursor.hotx(), cursor.hoty());
    }
    cursor.set_colors(TRY(decompress_exactly(cursor.colors(), static_cast<std::size_t>(width * height) * RGBA_BYTES)));
    return cursor;
}

void Cursors::on_shape(vadro::CursorData cursor) {
    if (dedupes_) {
        set_cursor_data_by_content(std::move(cursor));
    } else {
        const std::uint64_t id = cursor.id();
        show(std::move(cursor), id);
    }
}

void Cursors::on_id(std::uint64_t id) {
    const auto content = peer_ids_.find(id);
    ui_.set_cursor_id(dedupes_ && content != peer_ids_.end() ? content->second : id);
}

void Cursors::set_cursor_data_by_content(vadro::CursorData cursor) {
    const std::uint64_t peer_id = cursor.id();
    const std::uint64_t content =
        prask::cursor_content_id(cursor.width(), cursor.height(), cursor.hotx(), cursor.hoty(), cursor.colors());

    if (known_contents_.contains(content)) {
        ui_.set_cursor_id(content);
    } else if (show(std::move(cursor), content)) {
        known_contents_.insert(content);
    } else if (!peer_ids_.contains(peer_id)) {
        return;
    }
    peer_ids_[peer_id] = content;
}

bool Cursors::show(vadro::CursorData cursor, std::uint64_t shown_id) {
    const std::uint64_t peer_id = cursor.id();
    auto decoded = decode_cursor_data(std::move(cursor));
    if (!decoded) {
        LOG_WARN("Rejected cursor {}: {}", peer_id, decoded.error());
        ui_.set_cursor_id(shown_id);
        return false;
    }
    decoded->set_id(shown_id);
    ui_.set_cursor_data(*decoded);
    return true;
}

}  // namespace kelvoran::client
