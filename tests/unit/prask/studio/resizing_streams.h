// Streams of flat pictures that change their size without key frames, as the libraries' encoders make them when
// they are given a new size, so that tests have frames that state a size of their own.
#pragma once

#include <memory>
#include <string>

#include "prask/pixels.h"

namespace studio {

/// VP9.
class Vp9Stream {
public:
    /// Its first frame, the only key frame, is of `largest`, and no later one may be larger.
    explicit Vp9Stream(prask::Size largest, bool ten_bits = false);
    Vp9Stream(const Vp9Stream&) = delete;
    ~Vp9Stream();

    /// The next frame, at `size`, which may be half as large as the last in each side, or sixteen times. A frame
    /// of a size that no reference has states it. With `replace_all` it becomes every reference, so that a later
    /// frame of yet another size can take none's. Each depends on nothing but the references' pictures, so it
    /// decodes after any frame of another stream that leaves references of a size it may scale.
    std::string next(prask::Size size, bool replace_all = false);

private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    bool ten_bits_;
    std::int64_t pts_ = 0;
};

/// AV1, whose sequence header may allow a larger size than its first picture's.
/// Ways of the format that change how a frame's header is laid out.
struct Av1Layout {
    bool error_resilient = false;  ///< Which also gives each frame an id.
    bool decoder_model = false;    ///< Each frame tells when it is to be decoded.
    int switch_frames = 0;         ///< Every so many frames, or none.
    bool ten_bits = false;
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
    bool ten_bits_ = false;
    std::int64_t pts_ = 0;
};

}  // namespace studio
