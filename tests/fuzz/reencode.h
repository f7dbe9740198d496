// The check that both protocols' messages get.
#pragma once

#include "fuzzer.h"
#include "vadro_common/wire.h"

namespace fuzz {

/// Whatever the reader accepts, the writer must encode to bytes that read and encode as themselves.
template <class M>
void check_reencoding(ByteView bytes) {
    const auto message = vadro_common::parse_from_bytes<M>(bytes);
    if (!message) return;
    const Bytes encoded = vadro_common::write_to_bytes(*message);
    require(encoded.size() == vadro_common::compute_size(*message));
    const auto again = vadro_common::parse_from_bytes<M>(encoded);
    require(again && vadro_common::write_to_bytes(*again) == encoded);
}

}  // namespace fuzz
