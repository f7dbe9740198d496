// Reads a packet from front to back without ever leaving it.
#pragma once

#include "rt/prelude.h"

namespace rtc {

/// A read beyond the end gives zeros and spoils the reader for good, so a parser may check `ok` once, at its end.
class Reader {
public:
    explicit Reader(ByteView bytes) : rest_(bytes) {}

    bool ok() const { return ok_; }
    bool at_end() const { return rest_.empty(); }

    ByteView bytes(uint64_t count) {
        if (count > rest_.size()) return spoil();
        const ByteView front = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return front;
    }

    ByteView rest() { return bytes(rest_.size()); }
    void skip(uint64_t count) { bytes(count); }

    uint8_t u8() { return big_endian<uint8_t>(); }
    uint16_t u16() { return big_endian<uint16_t>(); }
    uint32_t u32() { return big_endian<uint32_t>(); }

    /// Seven bits a byte, the lowest first, in at most eight bytes.
    uint64_t leb128() {
        uint64_t value = 0;
        for (int shift = 0; shift < 56; shift += 7) {
            const uint8_t byte = u8();
            value |= uint64_t{byte & 0x7FU} << shift;
            if ((byte & 0x80) == 0) return value;
        }
        spoil();
        return 0;
    }

private:
    template <class T>
    T big_endian() {
        const ByteView field = bytes(sizeof(T));
        return ok_ ? rt::load_be<T>(field.data()) : T{};
    }

    ByteView spoil() {
        ok_ = false;
        return rest_ = {};
    }

    ByteView rest_;
    bool ok_ = true;
};

}  // namespace rtc
