// The syntax of SDP (RFC 8866): sections and their attributes, as views of the text and without any meaning yet.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "rt/prelude.h"

namespace rtc {

struct SdpAttributes {
    struct Attribute {
        std::string_view name;
        /// Empty for a flag.
        std::string_view value;
    };
    std::vector<Attribute> list;

    std::optional<std::string_view> first(std::string_view name) const;
    std::vector<std::string_view> all(std::string_view name) const;
};

struct SdpSection {
    std::string_view media;
    uint16_t port = 0;
    std::string_view protocol;
    std::vector<std::string_view> formats;
    SdpAttributes attributes;
};

struct Sdp {
    SdpAttributes attributes;
    std::vector<SdpSection> sections;
};

Result<Sdp> parse_sdp(std::string_view text);

/// A line ends with a line feed, and a carriage return before that is not part of it. A last line may lack its end.
std::vector<std::string_view> split_lines(std::string_view text);

/// The pieces between runs of white space.
std::vector<std::string_view> split_fields(std::string_view line);

}  // namespace rtc
