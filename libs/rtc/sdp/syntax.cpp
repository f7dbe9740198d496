#include "rtc/sdp/syntax.h"

#include <algorithm>

#include "rt/text.h"

namespace rtc {
namespace {

Result<SdpSection> parse_media_line(std::string_view value) {
    const auto fields = split_fields(value);
    const auto port = fields.size() >= 4 ? rt::parse<uint16_t>(fields[1]) : std::nullopt;
    if (!port) return fail("SDP has a malformed media line");
    return SdpSection{
        .media = fields[0], .port = *port, .protocol = fields[2], .formats = {fields.begin() + 3, fields.end()}};
}

SdpAttributes::Attribute parse_attribute(std::string_view text) {
    const auto [name, value] = rt::split_once(text, ":").value_or(rt::TextPair{text, {}});
    return {name, value};
}

}  // namespace

std::optional<std::string_view> SdpAttributes::first(std::string_view name) const {
    const auto found = std::ranges::find(list, name, &Attribute::name);
    return found == list.end() ? std::nullopt : std::optional(found->value);
}

std::vector<std::string_view> SdpAttributes::all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const Attribute& attribute : list) {
        if (attribute.name == name) values.push_back(attribute.value);
    }
    return values;
}

Result<Sdp> parse_sdp(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.empty() || lines.front() != "v=0") return fail("SDP does not begin with its version");

    Sdp sdp;
    for (const std::string_view line : lines) {
        if (line.empty()) continue;
        // Some values are repeated in the answer, where a stray line end would start a line of the peer's choosing.
        const bool has_control = line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos;
        if (line.size() < 2 || line[1] != '=' || has_control) return fail("SDP has a malformed line");

        if (line[0] == 'm') {
            sdp.sections.push_back(TRY(parse_media_line(line.substr(2))));
        } else if (line[0] == 'a') {
            SdpAttributes& owner = sdp.sections.empty() ? sdp.attributes : sdp.sections.back().attributes;
            owner.list.push_back(parse_attribute(line.substr(2)));
        }
    }
    return sdp;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    auto lines = rt::split(text, '\n');
    if (lines.back().empty()) lines.pop_back();
    for (std::string_view& line : lines) {
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    return lines;
}

std::vector<std::string_view> split_fields(std::string_view line) {
    constexpr std::string_view SPACE = " \t\n\v\f\r";
    std::vector<std::string_view> fields;
    for (size_t start = line.find_first_not_of(SPACE); start != std::string_view::npos;) {
        const size_t end = line.find_first_of(SPACE, start);
        fields.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(SPACE, end);
    }
    return fields;
}

}  // namespace rtc
