#include "vadro_common/net/http_head.h"

#include <algorithm>

#include "vadro_common/net/url.h"

namespace vadro_common {
namespace {

rt::TextPair first_word_and_rest(std::string_view text) {
    return rt::split_once(text, " ").value_or(rt::TextPair{text, ""});
}

Result<HttpHead> parse_status_line(std::string_view line) {
    const auto [version, rest] = first_word_and_rest(line);
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return fail("invalid HTTP version");
    if (rest.empty()) return HttpHead{};
    const auto [code, reason] = first_word_and_rest(rest);
    if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string_view::npos) {
        return fail("invalid response status");
    }
    return HttpHead{.status = rt::parse<int>(code), .reason = reason};
}

}  // namespace

Task<Result<Bytes>> read_http_head(BytePipe& pipe, std::size_t max_length) {
    // A head is short and comes once. Reading it byte by byte leaves nothing over for the next layer to inherit.
    Bytes head;
    while (!head.ends_with(END_OF_HEAD) && head.size() <= max_length) {
        const auto byte = CO_TRY(co_await read_up_to(pipe, 1));
        if (byte.empty()) break;
        head += byte;
    }
    co_return head;
}

Result<HttpHead> HttpHead::parse(std::string_view text, std::size_t max_fields) {
    const auto lines = rt::split(rt::trim(text), '\n');
    auto head = TRY(parse_status_line(rt::trim(lines.front())));
    if (lines.size() - 1 > max_fields) return fail("too many headers");
    for (const auto line : std::span(lines).subspan(1)) {
        const auto field = rt::split_once(line, ":");
        if (!field || field->first.empty() || has_space_or_control(field->first)) return fail("invalid header name");
        head.fields.emplace_back(field->first, rt::trim(field->second));
    }
    return head;
}

std::string_view HttpHead::field(std::string_view name) const {
    const auto found =
        std::ranges::find_if(fields, [&](const auto& field) { return rt::equals_ignore_case(field.first, name); });
    return found == fields.end() ? std::string_view() : found->second;
}

}  // namespace vadro_common
