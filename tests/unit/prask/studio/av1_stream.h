// An AV1 stream of flat pictures whose sequence header allows a larger size than its first picture's, so that its
// frames state sizes of their own, as the library's encoder makes them when it is given a new size.
#pragma once

#include <memory>
#include <string>

#include "prask/pixels.h"

namespace studio {

/// Ways of the format that change how a frame's header is laid out.
struct Av1Layout {
    bool error_resilient = false;  ///< Which also gives each frame an id.
    bool decoder_model = false;    ///< Each frame tells when it is to be decoded.
    int switch_frames = 0;         ///< Every so many frames, or none.
};

class Av1Stream {
public:
    /// Its sequence header allows `largest`; its first frame, the only key frame, is of `first`.
    Av1Stream(prask::Size largest, prask::Size first, Av1Layout layout = {});
    Av1Stream(const Av1Stream&) = delete;
    ~Av1Stream();

    /// The next temporal unit, of a picture of `size`. The first one holds the sequence header.
    std::string next(prask::Size size);

private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    std::int64_t pts_ = 0;
};

}  // namespace studio
