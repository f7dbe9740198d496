// Bytes written the way a packet dump shows them.
#pragma once

#include <fmt/ranges.h>

#include <sstream>
#include <string>
#include <vector>

#include "rt/prelude.h"

inline Bytes from_dump(const std::string& dump) {
    Bytes bytes;
    std::istringstream in(dump);
    for (unsigned byte = 0; in >> std::hex >> byte;) bytes.push_back(static_cast<char>(byte));
    return bytes;
}

inline std::string to_dump(ByteView bytes) {
    const std::vector<unsigned char> octets(bytes.begin(), bytes.end());
    return fmt::format("{:02X}", fmt::join(octets, " "));
}
