#include "pavrinel-fec/reed_solomon.h"

#include <isa-l/erasure_code.h>

#include <array>
#include <mutex>
#include <numeric>
#include <vector>

namespace fec {
namespace {

using Points = std::span<const std::uint8_t>;
/// Row by row.
using Matrix = std::vector<std::uint8_t>;

/// ISA-L expands each coefficient into this many bytes of look-up table.
constexpr std::size_t TABLE_BYTES = 32;

/// The product of the differences between `x` and each of the other `points`. In this field, subtracting is XOR.
std::uint8_t product_of_differences(std::uint8_t x, Points points) {
    std::uint8_t product = 1;
    for (const auto point : points) {
        if (point != x) product = gf_mul(product, x ^ point);
    }
    return product;
}

/// What turns a polynomial's values at `known` into its values at `wanted`, by Lagrange's formula. This equals the
/// Vandermonde rows of `wanted` times the inverse of those of `known`, at quadratic rather than cubic cost.
Matrix interpolation(Points known, Points wanted) {
    std::vector<std::uint8_t> weights;
    weights.reserve(known.size());
    for (const auto point : known) weights.push_back(product_of_differences(point, known));

    Matrix matrix;
    matrix.reserve(known.size() * wanted.size());
    for (const auto x : wanted) {
        const auto numerator = product_of_differences(x, known);
        for (std::size_t i = 0; i < known.size(); ++i) {
            matrix.push_back(gf_mul(numerator, gf_inv(gf_mul(weights[i], x ^ known[i]))));
        }
    }
    return matrix;
}

/// Every parity row that a group of `data_count` data shards can have. Fewer parity shards use the first rows.
const Matrix& parity_rows(std::size_t data_count) {
    struct Cached {
        std::once_flag built;
        Matrix rows;
    };
    static auto& cache = *new std::array<Cached, MAX_GROUP_SHARDS + 1>;

    auto& cached = cache.at(data_count);
    std::call_once(cached.built, [&] {
        std::array<std::uint8_t, MAX_GROUP_SHARDS> points;
        std::iota(points.begin(), points.end(), 0);
        cached.rows = interpolation(Points(points).first(data_count), Points(points).subspan(data_count));
    });
    return cached.rows;
}

/// ISA-L takes nothing as const, but writes only to the tables and the outputs.
void multiply(const Matrix& matrix, std::span<const char* const> in, std::span<char* const> out, std::size_t size) {
    const auto columns = static_cast<int>(in.size());
    const auto rows = static_cast<int>(out.size());
    const auto tables = std::make_unique_for_overwrite<std::uint8_t[]>(TABLE_BYTES * in.size() * out.size());
    ec_init_tables(columns, rows, const_cast<std::uint8_t*>(matrix.data()), tables.get());
    ec_encode_data(static_cast<int>(size), columns, rows, tables.get(),
                   reinterpret_cast<std::uint8_t**>(const_cast<char**>(in.data())),
                   reinterpret_cast<std::uint8_t**>(const_cast<char**>(out.data())));
}

}  // namespace

void encode_parity(std::span<const char* const> data, std::span<char* const> parity, std::size_t size) {
    if (!parity.empty()) multiply(parity_rows(data.size()), data, parity, size);
}

bool restore_data(std::span<Bytes> shards, std::size_t data_count) {
    std::vector<std::uint8_t> known;
    std::vector<std::uint8_t> missing;
    for (std::size_t index = 0; index < shards.size(); ++index) {
        if (!shards[index].empty()) {
            known.push_back(static_cast<std::uint8_t>(index));
        } else if (index < data_count) {
            missing.push_back(static_cast<std::uint8_t>(index));
        }
    }
    if (missing.empty()) return true;
    if (known.size() < data_count) return false;
    const std::size_t size = shards[known.front()].size();
    if (std::ranges::any_of(known, [&](auto index) { return shards[index].size() != size; })) return false;
    known.resize(data_count);

    std::vector<const char*> sources;
    for (const auto index : known) sources.push_back(shards[index].data());
    std::vector<char*> targets;
    for (const auto index : missing) {
        rt::resize_for_overwrite(shards[index], size);
        targets.push_back(shards[index].data());
    }
    multiply(interpolation(known, missing), sources, targets, size);
    return true;
}

}  // namespace fec
