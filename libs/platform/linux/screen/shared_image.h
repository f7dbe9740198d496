// A copy of part of the root window, in memory that the X server writes to directly.
#pragma once

#include <xcb/shm.h>

#include <cstdint>
#include <span>

#include "platform/linux/x11/connection.h"
#include "platform/screens.h"

namespace platform::x11 {

class SharedImage {
public:
    /// The server lets go of the memory when `x` closes.
    static Result<SharedImage> create(const Connection& x, const Rect& area);

    /// Brings `count` rows, from row `first` of the image on, up to date.
    Result<> fetch_rows(const Connection& x, int first, int count);

    std::span<std::uint32_t> rows(int first, int count) const;
    std::span<const std::uint8_t> bytes() const;
    std::size_t stride() const { return area_.width * sizeof(std::uint32_t); }

private:
    struct Unmap {
        std::size_t size;
        void operator()(std::uint32_t* memory) const;
    };
    using Memory = std::unique_ptr<std::uint32_t, Unmap>;

    SharedImage(const Rect& area, xcb_shm_seg_t segment, Memory memory)
        : area_(area), segment_(segment), memory_(std::move(memory)) {}

    Rect area_;
    xcb_shm_seg_t segment_;
    Memory memory_;
};

}  // namespace platform::x11
