#include "ipc/messages/json_view.h"

#include "common/json.h"

// The document was validated as a whole, so the code below only has to find where each value ends.

namespace kelvoran::ipc {
namespace {

bool is_separator(char c) {
    return c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool opens(char c) {
    return c == '[' || c == '{';
}

bool closes(char c) {
    return c == ']' || c == '}';
}

std::size_t string_length(std::string_view text) {
    std::size_t at = 1;
    while (text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    return at + 1;
}

std::size_t container_length(std::string_view text) {
    std::size_t at = 1;
    for (int depth = 1; depth > 0;) {
        if (opens(text[at])) ++depth;
        if (closes(text[at])) --depth;
        at += text[at] == '"' ? string_length(text.substr(at)) : 1;
    }
    return at;
}

std::size_t value_length(std::string_view text) {
    if (text.front() == '"') return string_length(text);
    if (opens(text.front())) return container_length(text);
    std::size_t at = 1;
    while (at < text.size() && !is_separator(text[at]) && !closes(text[at])) ++at;
    return at;
}

}  // namespace

std::optional<JsonView> JsonView::of(std::string_view text) {
    if (!is_json(text)) return std::nullopt;
    return take(text);
}

std::optional<JsonView> JsonView::take(std::string_view& rest) {
    while (is_separator(rest.front())) rest.remove_prefix(1);
    if (closes(rest.front())) return std::nullopt;
    const JsonView value(rest.substr(0, value_length(rest)));
    rest.remove_prefix(value.source_.size());
    return value;
}

std::optional<bool> JsonView::boolean() const {
    if (source_ == "true") return true;
    if (source_ == "false") return false;
    return std::nullopt;
}

std::optional<std::string> JsonView::text() const {
    if (!source_.starts_with('"')) return std::nullopt;
    if (!source_.contains('\\')) return std::string(source_.substr(1, source_.size() - 2));
    return parse_json(source_)->get<std::string>();
}

std::optional<std::vector<JsonView>> JsonView::elements() const {
    if (!source_.starts_with('[')) return std::nullopt;
    std::vector<JsonView> elements;
    std::string_view rest = source_.substr(1);
    while (const auto element = take(rest)) elements.push_back(*element);
    return elements;
}

std::optional<std::vector<JsonView::Member>> JsonView::members() const {
    if (!source_.starts_with('{')) return std::nullopt;
    std::vector<Member> members;
    std::string_view rest = source_.substr(1);
    while (const auto key = take(rest)) members.push_back({.key = *key->text(), .value = *take(rest)});
    return members;
}

}  // namespace kelvoran::ipc
