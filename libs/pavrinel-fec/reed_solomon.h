// The erasure code of video datagrams: systematic Reed-Solomon over GF(2^8) with the polynomial 0x11D.
//
// At each byte position, shard i of a group holds the value at i of one polynomial whose degree is below the number of
// data shards. So any that many shards determine all the others, and both encoding and repair are interpolation.
#pragma once

#include <span>

#include "rt/prelude.h"

namespace fec {

/// Data and parity together.
inline constexpr std::size_t MAX_GROUP_SHARDS = 255;

/// Fills the `parity` shards from the `data` shards. Each is `size` bytes long.
void encode_parity(std::span<const char* const> data, std::span<char* const> parity, std::size_t size);

/// Fills in the data shards that are missing (empty) among a group's `shards`, of which the first `data_count` are
/// data. False if too few are there or their lengths differ.
[[nodiscard]] bool restore_data(std::span<Bytes> shards, std::size_t data_count);

}  // namespace fec
