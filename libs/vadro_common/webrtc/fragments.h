// A packet crosses the data channel as fragments: a flag byte that says whether more follow, then up to 60,000 bytes.
#pragma once

#include <optional>
#include <vector>

#include "rt/prelude.h"
#include "vadro_common/net/bytes_codec.h"

namespace vadro_common::webrtc {

/// An empty packet is one fragment too.
std::vector<Bytes> fragment(ByteView packet);

class Reassembler {
public:
    void set_max_frame_size(size_t size) { max_frame_size_ = std::min(size, MAX_FRAME_LENGTH); }

    /// Gives the packet that `fragment` completes, valid until the next call. `fragment` must not be empty.
    Result<std::optional<ByteView>> add(Bytes fragment);
    /// Frees the packet that `add` gave last.
    void release() { complete_ = Bytes(); }

private:
    size_t max_frame_size_ = MAX_FRAME_LENGTH;
    Bytes assembly_;
    Bytes complete_;
};

}  // namespace vadro_common::webrtc
