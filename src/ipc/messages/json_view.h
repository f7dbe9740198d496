// A strict reader that works in place on JSON text. Unlike a parsed document it shows repeated keys, tells 1 from 1.0,
// and needs no node for each number of a long byte array.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran::ipc {

/// One value inside a valid document, whose text must outlive it. Each accessor gives nothing for a value of another
/// kind.
class JsonView {
public:
    struct Member;

    /// Nothing unless all of `text` is one valid document.
    static std::optional<JsonView> of(std::string_view text);
    static JsonView null() { return JsonView("null"); }

    /// The value as written.
    std::string_view source() const { return source_; }

    bool is_null() const { return source_ == "null"; }
    std::optional<bool> boolean() const;
    std::optional<std::string> text() const;
    std::optional<std::vector<JsonView>> elements() const;
    /// In the order written, repeated keys included.
    std::optional<std::vector<Member>> members() const;

    /// A number within the range of `T`. An integer type takes neither a fraction nor an exponent.
    template <class T>
    std::optional<T> number() const {
        T value{};
        const char* const end = source_.data() + source_.size();
        const auto [stop, error] = std::from_chars(source_.data(), end, value);
        if (error != std::errc{} || stop != end) return std::nullopt;
        return value;
    }

private:
    explicit JsonView(std::string_view source) : source_(source) {}

    /// Takes the next key or value off the front of `rest`; nothing at a closing bracket.
    static std::optional<JsonView> take(std::string_view& rest);

    std::string_view source_;
};

struct JsonView::Member {
    std::string key;
    JsonView value;
};

}  // namespace kelvoran::ipc
