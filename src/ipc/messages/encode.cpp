#include <cmath>

#include "common/json.h"
#include "ipc/codec.h"
#include "ipc/messages/forms.h"
#include "rt/text.h"
#include "vadro_common/config/record_pair.h"

namespace kelvoran::ipc {
namespace {

/// One `write` for each kind of value. They are members so that they can call each other in any order.
class Writer {
public:
    Writer() { out_.reserve(128); }

    std::string finish() && { return std::move(out_); }

    template <class Set>
    void write_member_of(const OneOf<Set>& set) {
        set.visit([this]<class T>(const T& member) {
            append(R"({{"t":"{}")", Form<T>::NAME);
            if constexpr (Form<T>::SHAPE != Shape::Unit) {
                out_ += R"(,"c":)";
                write(member);
            }
            out_ += '}';
        });
    }

private:
    void write(std::integral auto number) { append("{}", number); }
    void write(const std::string& text) { out_ += dump_json(text); }
    void write(char32_t character) { write(rt::encode_utf8(character)); }
    void write(ovumi::NamedKey key) { write_name(ovumi::name_of(key)); }
    void write(ovumi::MouseButton button) { write_name(ovumi::name_of(button)); }
    void write(const CustomEvent& event) { write_member_of(event); }

    /// The shortest text that reads back the same, marked as a fraction. Not with the alternate form, which turns 1e20
    /// into "1.e+20", which is no JSON.
    void write(float number) {
        if (!std::isfinite(number)) return append("null");
        const auto start = out_.size();
        append("{}", number);
        if (out_.find_first_of(".e", start) == std::string::npos) out_ += ".0";
    }

    void write(desktop::privacy_mode::PrivacyModeState state) {
        append(R"({{"t":"{}"}})", PRIVACY_MODE_STATES[std::to_underlying(state)]);
    }

    void write(const vadro_common::config::RecordPair& records) {
        out_ += dump_ordered_json(vadro_common::config::record_pair_to_json(records));
    }

    template <class T>
    void write(const std::optional<T>& value) {
        if (!value) return append("null");
        write(*value);
    }

    template <class A, class B>
    void write(const std::pair<A, B>& pair) {
        out_ += '[';
        write(pair.first);
        out_ += ',';
        write(pair.second);
        out_ += ']';
    }

    void write(const std::ranges::range auto& list) {
        out_ += '[';
        for (const auto& element : list) {
            separate();
            write(element);
        }
        out_ += ']';
    }

    void write(const OptionMap& map) {
        out_ += '{';
        for (const auto& [key, value] : map) {
            separate();
            write(key);
            out_ += ':';
            write(value);
        }
        out_ += '}';
    }

    template <class T>
    void write(const std::expected<T, std::string>& result) {
        if (!result) return write_tagged("Err", result.error());
        write_tagged("Ok", *result);
    }

    /// An alternative without content is its name; any other an object with its name as the one key.
    template <class... Alternatives>
    void write(const std::variant<Alternatives...>& variant) {
        const auto write_alternative = [this]<class T>(const T& alternative) {
            if constexpr (std::is_enum_v<T>) {
                write(alternative);
            } else if constexpr (Form<T>::SHAPE == Shape::Unit) {
                write_name(Form<T>::NAME);
            } else {
                write_tagged(Form<T>::NAME, alternative);
            }
        };
        std::visit(write_alternative, variant);
    }

    template <HasForm T>
    void write(const T& value) {
        constexpr Shape shape = Form<T>::SHAPE;
        if constexpr (shape == Shape::Nested) {
            write_member_of(value);
        } else if constexpr (shape == Shape::Value) {
            write_field(value, std::get<0>(Form<T>::FIELDS));
        } else {
            const auto write_next = [&](const auto& field) {
                separate();
                if (shape == Shape::Record) append(R"("{}":)", field.key);
                write_field(value, field);
            };
            out_ += shape == Shape::Record ? '{' : '[';
            std::apply([&](const auto&... fields) { (write_next(fields), ...); }, Form<T>::FIELDS);
            out_ += shape == Shape::Record ? '}' : ']';
        }
    }

    template <Holds HOLDS, class Pointer>
    void write_field(const auto& owner, const Field<HOLDS, Pointer>& field) {
        if constexpr (HOLDS == Holds::Bytes) {
            write_bytes(owner.*field.member);
        } else {
            write(owner.*field.member);
        }
    }

    static std::span<const std::uint8_t> numbers(const Bytes& bytes) { return {rt::u8(bytes.data()), bytes.size()}; }

    void write_bytes(const Bytes& bytes) { write(numbers(bytes)); }

    void write_bytes(const std::expected<Bytes, std::string>& result) {
        if (!result) return write_tagged("Err", result.error());
        write_tagged("Ok", numbers(*result));
    }

    void write_name(std::string_view name) { append(R"("{}")", name); }

    void write_tagged(std::string_view tag, const auto& value) {
        append(R"({{"{}":)", tag);
        write(value);
        out_ += '}';
    }

    /// A comma, unless this is the first entry of its array or object.
    void separate() {
        if (out_.back() != '[' && out_.back() != '{') out_ += ',';
    }

    template <class... Args>
    void append(fmt::format_string<const Args&...> format, const Args&... args) {
        fmt::format_to(std::back_inserter(out_), format, args...);
    }

    std::string out_;
};

}  // namespace

std::string encode(const Data& data) {
    Writer writer;
    writer.write_member_of(data);
    return std::move(writer).finish();
}

std::string_view member_name(const Data& data) {
    return data.visit([]<class T>(const T&) { return Form<T>::NAME; });
}

}  // namespace kelvoran::ipc
