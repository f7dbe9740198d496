// The units of an H.264 or H.265 stream, each after a start code of 00 00 01, as the encoders lay them end to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "prask/codec_format.h"

namespace prask {

/// Where the next unit after `from` begins, past its 00 00 01; the end of `stream` when none does.
inline std::size_t next_unit(std::string_view stream, std::size_t from) {
    // A unit never holds 00 00 01, and a 1 is rarer in coded data than a 0.
    for (std::size_t one = from + 2; one < stream.size(); one += 1) {
        const void* found = std::memchr(stream.data() + one, 1, stream.size() - one);
        if (!found) break;
        one = static_cast<std::size_t>(static_cast<const char*>(found) - stream.data());
        if (stream[one - 1] == 0 && stream[one - 2] == 0) return one + 1;
    }
    return stream.size();
}

/// Calls `visit` with each unit of `stream`, as a unit with its header and without the start code of the next.
template <typename Visit>
void for_each_unit(std::string_view stream, Visit visit) {
    constexpr std::size_t START_CODE = 3;
    for (std::size_t begin = next_unit(stream, 0); begin < stream.size();) {
        const std::size_t end = next_unit(stream, begin);
        visit(stream.substr(begin, end - begin - (end < stream.size() ? START_CODE : 0)));
        begin = end;
    }
}

/// The type that the header of a unit, which is not empty, gives it.
inline unsigned unit_type(CodecFormat format, std::string_view unit) {
    const auto first = static_cast<std::uint8_t>(unit.front());
    return format == CodecFormat::H265 ? first >> 1 & 0x3f : first & 0x1f;
}

}  // namespace prask
