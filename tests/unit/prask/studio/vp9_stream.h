// A VP9 stream of flat pictures that changes its size without key frames, as the library's encoder does when it is
// given a new size, so that tests have inter frames that state a size of their own.
#pragma once

#include <memory>
#include <string>

#include "prask/pixels.h"

namespace studio {

class Vp9Stream {
public:
    /// Its first frame, the only key frame, is of `largest`, and no later one may be larger.
    explicit Vp9Stream(prask::Size largest);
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
    std::int64_t pts_ = 0;
};

}  // namespace studio
