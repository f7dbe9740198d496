// Reads the fields of a frame's header from the highest bit of its first byte on, never past its end.
#pragma once

#include <cstdint>
#include <string_view>

namespace prask {

/// A read past the end gives zeros and leaves the reader failed.
class BitReader {
public:
    explicit BitReader(std::string_view data) : data_(data) {}

    bool ok() const { return ok_; }
    /// Those of which any bit has been read.
    std::size_t bytes_read() const { return (next_ + 7) / 8; }

    /// Up to 32 bits.
    std::uint32_t read(int count) {
        std::uint32_t value = 0;
        while (count-- > 0) value = value << 1 | bit();
        return value;
    }

    /// As many bits as `count` says, which may come from a peer and be any number.
    void skip(std::int64_t count) {
        if (count < 0 || static_cast<std::uint64_t>(count) > data_.size() * 8 - next_) {
            ok_ = false;
            next_ = data_.size() * 8;
            return;
        }
        next_ += static_cast<std::size_t>(count);
    }

private:
    std::uint32_t bit() {
        if (next_ / 8 >= data_.size()) {
            ok_ = false;
            return 0;
        }
        const auto byte = static_cast<std::uint8_t>(data_[next_ / 8]);
        const std::size_t shift = 7 - next_ % 8;
        next_ += 1;
        return byte >> shift & 1;
    }

    std::string_view data_;
    std::size_t next_ = 0;  ///< Bits read.
    bool ok_ = true;
};

}  // namespace prask
