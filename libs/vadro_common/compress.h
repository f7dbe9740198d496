// zstd for clipboard contents, cursor images, file blocks and terminal output. Any thread may call these.
#pragma once

#include <cstddef>

#include "rt/prelude.h"

namespace vadro_common {

/// The most that one input may expand to, so that a few bytes from a peer can't exhaust the memory.
inline constexpr std::size_t MAX_DECOMPRESSED_SIZE = 256 << 20;

/// One zstd frame holding `data`; empty on failure.
Bytes compress(ByteView data);

/// Fails on corrupt or truncated input, and on output beyond `limit`, which it checks as the output grows: the
/// sender's data never costs more than `limit` and a step. Only the failure of the limit is
/// `std::errc::value_too_large`.
Result<Bytes> try_decompress(ByteView data, std::size_t limit = MAX_DECOMPRESSED_SIZE);

/// `try_decompress` for callers to whom a failure is the same as no content: it gives nothing.
Bytes decompress(ByteView data);

}  // namespace vadro_common
