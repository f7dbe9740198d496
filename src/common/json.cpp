#include "common/json.h"

namespace kelvoran {
namespace {

// Copying and writing a document recurse, so outside text must not choose how deep.
constexpr int MAX_DEPTH = 128;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            in_string = !in_string;
        } else if (in_string) {
            if (c == '\\') ++at;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return false;
}

// The parser skips a byte-order mark and takes a NUL byte for the end of the text.
bool may_reach_parser(std::string_view text) {
    return !text.starts_with(BYTE_ORDER_MARK) && !text.contains('\0') && !nests_too_deep(text);
}

template <class Document>
Result<Document> parse(std::string_view text) {
    if (!may_reach_parser(text)) return fail("invalid JSON");
    auto document = Document::parse(text, /*callback=*/nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return fail("invalid JSON");
    return Result<Document>(std::in_place, std::move(document));
}

template <class Document>
std::string dump(const Document& document) {
    return document.dump(/*indent=*/-1, ' ', /*ensure_ascii=*/false, Document::error_handler_t::replace);
}

}  // namespace

bool is_json(std::string_view text) {
    return may_reach_parser(text) && Json::accept(text);
}

Result<Json> parse_json(std::string_view text) {
    return parse<Json>(text);
}

Result<OrderedJson> parse_ordered_json(std::string_view text) {
    return parse<OrderedJson>(text);
}

std::string dump_json(const Json& json) {
    return dump(json);
}

std::string dump_ordered_json(const OrderedJson& json) {
    return dump(json);
}

}  // namespace kelvoran
