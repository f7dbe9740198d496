#include "prask/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "prask/errcode.h"

namespace prask {
namespace {

using Row = std::span<const std::uint8_t>;

constexpr std::size_t PIXEL_BYTES = 4;
constexpr std::size_t MAX_DATA_CHUNK = 32768;

void append_be32(Bytes& out, std::uint32_t value) {
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(value >> shift));
}

void append_chunk(Bytes& png, std::string_view type, std::string_view data) {
    append_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.append(type).append(data);
    append_be32(png, crc32_z(0, reinterpret_cast<const Bytef*>(png.data() + start), png.size() - start));
}

Bytes header(int width, int height) {
    Bytes data;
    append_be32(data, width);
    append_be32(data, height);
    return data.append({8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, deflate, adaptive filtering, not interlaced
}

int paeth(int left, int above, int corner) {
    const int to_left = std::abs(above - corner);
    const int to_above = std::abs(left - corner);
    const int to_corner = std::abs(left + above - 2 * corner);
    if (to_left <= to_above && to_left <= to_corner) return left;
    return to_above <= to_corner ? above : corner;
}

constexpr std::size_t FILTERS = 5;

/// What each filter type predicts for byte `i` of `row`.
std::array<int, FILTERS> predictions(Row row, Row previous, std::size_t i) {
    const int left = i < PIXEL_BYTES ? 0 : row[i - PIXEL_BYTES];
    const int corner = i < PIXEL_BYTES ? 0 : previous[i - PIXEL_BYTES];
    const int above = previous[i];
    return {0, left, above, (left + above) / 2, paeth(left, above, corner)};
}

/// Writes the type of the filter that leaves the least, followed by the row under that filter.
void filter_row(Row row, Row previous, std::span<std::uint8_t> out) {
    std::array<std::int64_t, FILTERS> cost{};
    for (std::size_t i = 0; i < row.size(); ++i) {
        const auto predicted = predictions(row, previous, i);
        for (std::size_t type = 0; type < FILTERS; ++type) {
            const std::int64_t residual = row[i] - predicted[type];
            cost[type] += residual * residual;
        }
    }
    const auto best = static_cast<std::uint8_t>(std::ranges::min_element(cost) - cost.begin());
    out[0] = best;
    for (std::size_t i = 0; i < row.size(); ++i) {
        out[i + 1] = static_cast<std::uint8_t>(row[i] - predictions(row, previous, i)[best]);
    }
}

Result<Bytes> compress_rows(std::span<const std::uint8_t> rgba, std::size_t row_bytes, std::size_t height) {
    const std::vector<std::uint8_t> zeros(row_bytes);
    std::vector<std::uint8_t> filtered((row_bytes + 1) * height);
    Row previous = zeros;
    for (std::size_t y = 0; y < height; ++y) {
        const Row row = rgba.subspan(y * row_bytes, row_bytes);
        filter_row(row, previous, std::span(filtered).subspan(y * (row_bytes + 1)));
        previous = row;
    }

    uLongf size = compressBound(filtered.size());
    Bytes compressed(size, '\0');
    TRY(check_status(compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, filtered.data(), filtered.size(),
                               Z_BEST_COMPRESSION)));
    compressed.resize(size);
    return compressed;
}

}  // namespace

Result<Bytes> encode_png(int width, int height, std::span<const std::uint8_t> rgba) {
    const std::size_t row_bytes = width * PIXEL_BYTES;
    if (width <= 0 || height <= 0 || rgba.size() != row_bytes * height) {
        return fail("{} bytes are no {}x{} image", rgba.size(), width, height);
    }
    const Bytes compressed = TRY(compress_rows(rgba, row_bytes, height));

    Bytes png = "\x89PNG\r\n\x1a\n";
    append_chunk(png, "IHDR", header(width, height));
    for (std::size_t at = 0; at < compressed.size(); at += MAX_DATA_CHUNK) {
        append_chunk(png, "IDAT", std::string_view(compressed).substr(at, MAX_DATA_CHUNK));
    }
    append_chunk(png, "IEND", {});
    return png;
}

}  // namespace prask
