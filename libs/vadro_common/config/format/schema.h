// Reading and writing records from one description of their fields. Kinds are tested exactly: the text "7" is no
// integer. This header is heavy: include it from source files only.
#pragma once

#include <array>
#include <concepts>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>
#include <vector>

#include "rt/prelude.h"
#include "vadro_common/config/format/document.h"

namespace vadro_common::config {

/// How a field is read and written; they can be combined. Without any, a missing key leaves the field as it is and an
/// unusable value empties it.
enum Rule : unsigned {
    Strict = 1,             ///< An unusable value fails the record.
    StrictIfNested = 2,     ///< So it does, but only if that value is an array or an object.
    Required = 4 | Strict,  ///< A missing key fails the record too.
    SkipBadEntries = 8,     ///< A map loses only its unusable entries.
    OmitEmpty = 16,         ///< An empty field is not written.
    AsBytes = 32,           ///< The text is binary, and is written as an array of numbers.
};

enum class Shape {
    Table,
    TableOrArray,  ///< Written as a table; also read as an array of the fields in order.
    Array,
};

template <class Record, class T>
struct Field {
    std::string_view key;
    T Record::* member;
    unsigned rules = 0;
};

/// Specialised for each record with its `NAME`, its `SHAPE` and a tuple of `FIELDS` in the order of writing.
template <class Record>
struct Schema;

/// Specialised for each kind of value, with `Result<void> read(const Document&, T&, unsigned rules)` and
/// `Document write(const T&, unsigned rules)`.
template <class T>
struct Codec;

template <class T>
Result<T> decode(const Document& document, T value = {}, unsigned rules = 0) {
    TRY(Codec<T>::read(document, value, rules));
    return value;
}

template <class T>
Document encode(const T& value, unsigned rules = 0) {
    return Codec<T>::write(value, rules);
}

inline Result<void> invalid_type(std::string_view expected) {
    return fail("invalid type, expected {}", expected);
}

template <>
struct Codec<bool> {
    static Result<void> read(const Document& in, bool& out, unsigned) {
        if (!in.is_boolean()) return invalid_type("a boolean");
        out = in.get<bool>();
        return {};
    }
    static Document write(bool value, unsigned) { return value; }
};

template <std::integral T>
struct Codec<T> {
    static Result<void> read(const Document& in, T& out, unsigned) {
        const bool fits = in.is_number_unsigned() ? std::in_range<T>(in.get<std::uint64_t>())
                                                  : in.is_number_integer() && std::in_range<T>(in.get<std::int64_t>());
        if (!fits) return invalid_type("an integer");
        out = in.get<T>();
        return {};
    }
    static Document write(T value, unsigned) { return value; }
};

template <class T>
struct Codec<std::vector<T>> {
    static Result<void> read(const Document& in, std::vector<T>& out, unsigned) {
        if (!in.is_array()) return invalid_type("a sequence");
        out.clear();
        for (const Document& element : in) TRY(Codec<T>::read(element, out.emplace_back(), 0));
        return {};
    }
    static Document write(const std::vector<T>& values, unsigned) {
        Document list = Document::array();
        for (const T& value : values) list.push_back(encode(value));
        return list;
    }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static Result<void> read(const Document& in, std::array<T, N>& out, unsigned) {
        if (!in.is_array() || in.size() != N) return invalid_type("an array of fixed length");
        for (std::size_t i = 0; i < N; ++i) TRY(Codec<T>::read(in[i], out[i], 0));
        return {};
    }
    static Document write(const std::array<T, N>& values, unsigned) {
        return encode(std::vector<T>(values.begin(), values.end()));
    }
};

template <>
struct Codec<std::string> {
    using Numbers = std::vector<std::uint8_t>;

    static Result<void> read(const Document& in, std::string& out, unsigned rules) {
        if (rules & AsBytes) {
            const Numbers numbers = TRY(decode<Numbers>(in));
            out.assign(numbers.begin(), numbers.end());
            return {};
        }
        if (!in.is_string()) return invalid_type("a string");
        out = in.get<std::string>();
        return {};
    }
    static Document write(const std::string& value, unsigned rules) {
        return rules & AsBytes ? encode(Numbers(value.begin(), value.end())) : Document(value);
    }
};

template <class T>
struct Codec<std::map<std::string, T, std::less<>>> {
    using Map = std::map<std::string, T, std::less<>>;

    static Result<void> read(const Document& in, Map& out, unsigned rules) {
        if (!in.is_object()) return invalid_type("a map");
        out.clear();
        for (const auto& [key, element] : in.items()) {
            Result<T> value = decode<T>(element);
            if (value) {
                // Those of a TOML table come sorted, so each goes at the end at once.
                out.emplace_hint(out.end(), key, *std::move(value));
            } else if (!(rules & SkipBadEntries)) {
                return std::unexpected(value.error());
            }
        }
        return {};
    }
    static Document write(const Map& values, unsigned) {
        Document object = Document::object();
        // The keys of a map differ, so none need be looked for.
        auto& members = object.get_ref<Document::object_t&>();
        members.reserve(values.size());
        for (const auto& [key, value] : values) members.emplace_back(key, encode(value));
        return object;
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static Result<void> read(const Document& in, std::optional<T>& out, unsigned rules) {
        out.reset();
        return in.is_null() ? Result<void>() : Codec<T>::read(in, out.emplace(), rules);
    }
    static Document write(const std::optional<T>& value, unsigned rules) {
        return value ? encode(*value, rules) : Document();
    }
};

template <class Record>
    requires requires { Schema<Record>::FIELDS; }
struct Codec<Record> {
    using Description = Schema<Record>;
    static constexpr std::size_t FIELD_COUNT = std::tuple_size_v<decltype(Description::FIELDS)>;

    static Result<void> read(const Document& in, Record& out, unsigned) {
        const bool by_key = in.is_object() && Description::SHAPE != Shape::Array;
        const bool by_position = in.is_array() && Description::SHAPE != Shape::Table && in.size() <= FIELD_COUNT;
        if (!by_key && !by_position) return invalid_type("struct " + std::string(Description::NAME));

        Result<void> result;
        std::size_t position = 0;
        for_each_field([&](const auto& field) {
            if (result) result = read_field(find(in, field.key, position++), field, out);
        });
        return result;
    }

    static Document write(const Record& record, unsigned) {
        Document out = Description::SHAPE == Shape::Array ? Document::array() : Document::object();
        for_each_field([&](const auto& field) {
            Document value = encode(record.*field.member, field.rules);
            if (out.is_array()) {
                out.push_back(std::move(value));
            } else if (!(field.rules & OmitEmpty) || !(value.empty() || value == "")) {
                out[std::string(field.key)] = std::move(value);
            }
        });
        return out;
    }

private:
    static void for_each_field(auto visit) {
        std::apply([&](const auto&... field) { (visit(field), ...); }, Description::FIELDS);
    }

    static const Document* find(const Document& in, std::string_view key, std::size_t position) {
        if (in.is_array()) return position < in.size() ? &in[position] : nullptr;
        const auto found = in.find(key);
        return found == in.end() ? nullptr : &*found;
    }

    template <class T>
    static Result<void> read_field(const Document* in, const Field<Record, T>& field, Record& record) {
        if (!in) {
            if ((field.rules & Required) == Required) return fail("missing field `{}`", field.key);
            return {};
        }
        Result<void> result = Codec<T>::read(*in, record.*field.member, field.rules);
        if (result || (field.rules & Strict) || ((field.rules & StrictIfNested) && in->is_structured())) return result;
        record.*field.member = T{};
        return {};
    }
};

/// Finds the values of another kind where a field of `T` is read as text. Specialised for the kinds that hold text;
/// the others hold none, or tell of a value of another kind on their own.
template <class T>
struct TextFields {
    static void find(const Document&, unsigned, std::vector<std::string>&, NotText&) {}
};

template <>
struct TextFields<std::string> {
    static void find(const Document& in, unsigned rules, std::vector<std::string>& path, NotText& found) {
        if (!(rules & AsBytes) && !in.is_string()) found.add(path);
    }
};

template <class T>
struct TextFields<std::optional<T>> {
    static void find(const Document& in, unsigned rules, std::vector<std::string>& path, NotText& found) {
        if (!in.is_null()) TextFields<T>::find(in, rules, path, found);
    }
};

template <class T>
struct TextFields<std::vector<T>> {
    static void find(const Document& in, unsigned, std::vector<std::string>& path, NotText& found) {
        if (!in.is_array()) return;
        for (std::size_t index = 0; index < in.size(); ++index) {
            path.push_back(std::to_string(index));
            TextFields<T>::find(in[index], 0, path, found);
            path.pop_back();
        }
    }
};

template <class T>
struct TextFields<std::map<std::string, T, std::less<>>> {
    static void find(const Document& in, unsigned, std::vector<std::string>& path, NotText& found) {
        if (!in.is_object()) return;
        for (const auto& [key, element] : in.items()) {
            path.push_back(key);
            TextFields<T>::find(element, 0, path, found);
            path.pop_back();
        }
    }
};

template <class Record>
    requires requires { Schema<Record>::FIELDS; }
struct TextFields<Record> {
    using Description = Schema<Record>;

    static void find(const Document& in, unsigned, std::vector<std::string>& path, NotText& found) {
        // As the record's reader takes it: by key, or by position.
        const bool by_key = in.is_object() && Description::SHAPE != Shape::Array;
        if (!by_key && !(in.is_array() && Description::SHAPE != Shape::Table)) return;
        std::size_t position = 0;
        std::apply([&](const auto&... field) { (find_field(in, field, position++, by_key, path, found), ...); },
                   Description::FIELDS);
    }

private:
    template <class T>
    static void find_field(const Document& in, const Field<Record, T>& field, std::size_t position, bool by_key,
                           std::vector<std::string>& path, NotText& found) {
        const Document* value = nullptr;
        if (!by_key) {
            if (position < in.size()) value = &in[position];
        } else if (const auto member = in.find(field.key); member != in.end()) {
            value = &*member;
        }
        if (!value) return;
        path.push_back(by_key ? std::string(field.key) : std::to_string(position));
        TextFields<T>::find(*value, field.rules, path, found);
        path.pop_back();
    }
};

}  // namespace vadro_common::config
