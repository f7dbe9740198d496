#include <set>

#include "common/json.h"
#include "ipc/codec.h"
#include "ipc/messages/forms.h"
#include "ipc/messages/json_view.h"
#include "rt/text.h"
#include "vadro_common/config/record_pair.h"

namespace kelvoran::ipc {
namespace {

using Members = std::vector<JsonView::Member>;

/// Nothing when the key is missing or repeated.
std::optional<JsonView> only_value(const Members& members, std::string_view key) {
    if (std::ranges::count(members, key, &JsonView::Member::key) != 1) return std::nullopt;
    return std::ranges::find(members, key, &JsonView::Member::key)->value;
}

bool repeats_a_key(JsonView json) {
    std::set<std::string> seen;
    for (auto& member : json.members().value_or(Members{})) {
        if (!seen.insert(std::move(member.key)).second) return true;
    }
    return false;
}

/// The name under "t" and the content under "c". Content that is left out reads like null.
std::optional<JsonView::Member> open_envelope(JsonView json) {
    const auto members = json.members();
    if (!members) return std::nullopt;
    const auto tag = only_value(*members, "t");
    auto name = tag ? tag->text() : std::nullopt;
    const bool has_content = std::ranges::count(*members, "c", &JsonView::Member::key) > 0;
    const auto content = has_content ? only_value(*members, "c") : JsonView::null();
    if (!name || !content) return std::nullopt;
    return JsonView::Member{.key = std::move(*name), .value = *content};
}

/// The other way to tag a value: an object with the name as its one key, or the name alone.
std::optional<JsonView::Member> open_tagged(JsonView json) {
    if (auto name = json.text()) return JsonView::Member{.key = std::move(*name), .value = JsonView::null()};
    auto members = json.members();
    if (!members || members->size() != 1) return std::nullopt;
    return std::move(members->front());
}

template <class T>
bool assign(T& out, std::optional<T> value) {
    if (value) out = std::move(*value);
    return value.has_value();
}

/// One `read` for each kind of value; false refuses the message. They are members so that they can call each other in
/// any order.
class Reader {
public:
    template <class Set>
    static std::optional<Set> read_member_of(JsonView json) {
        const auto envelope = open_envelope(json);
        if (!envelope) return std::nullopt;
        return read_among<Set>(*envelope, typename Set::Members{});
    }

private:
    template <class Set, class... Types>
    static std::optional<Set> read_among(const JsonView::Member& tagged, TypeList<Types...>) {
        std::optional<Set> set;
        (read_if_named<Types>(tagged, set) || ...);
        return set;
    }

    /// Whether `T` is the type that `tagged` names. If so, and if its content is sound, `out` receives it.
    template <class T, class Set>
    static bool read_if_named(const JsonView::Member& tagged, std::optional<Set>& out) {
        if constexpr (std::is_same_v<T, ovumi::NamedKey>) {
            if (tagged.value.is_null()) out = ovumi::named_key_from(tagged.key);
            return out.has_value();
        } else {
            if (tagged.key != Form<T>::NAME) return false;
            if constexpr (Form<T>::SHAPE == Shape::Nested) {
                if (auto member = read_member_of<T>(tagged.value)) out.emplace(std::move(*member));
            } else {
                if (T member; read(tagged.value, member)) out.emplace(std::move(member));
            }
            return true;
        }
    }

    template <class T>
        requires std::is_arithmetic_v<T>
    static bool read(JsonView json, T& out) {
        return assign(out, json.number<T>());
    }

    static bool read(JsonView json, bool& out) { return assign(out, json.boolean()); }
    static bool read(JsonView json, std::string& out) { return assign(out, json.text()); }
    static bool read(JsonView json, CustomEvent& out) { return assign(out, read_member_of<CustomEvent>(json)); }

    static bool read(JsonView json, char32_t& out) {
        const auto characters = rt::decode_utf8(json.text().value_or(""));
        if (characters.size() != 1) return false;
        out = characters.front();
        return true;
    }

    static bool read(JsonView json, ovumi::MouseButton& out) {
        return assign(out, ovumi::mouse_button_from(json.text().value_or("")));
    }

    static bool read(JsonView json, desktop::privacy_mode::PrivacyModeState& out) {
        const auto envelope = open_envelope(json);
        if (!envelope || !envelope->value.is_null()) return false;
        const auto* name = std::ranges::find(PRIVACY_MODE_STATES, envelope->key);
        if (name == std::end(PRIVACY_MODE_STATES)) return false;
        out = static_cast<desktop::privacy_mode::PrivacyModeState>(name - PRIVACY_MODE_STATES);
        return true;
    }

    /// The records have a lenient reader of their own, which cannot see repeated keys.
    static bool read(JsonView json, vadro_common::config::RecordPair& out) {
        const auto records = json.elements();
        if (!records || std::ranges::any_of(*records, repeats_a_key)) return false;
        auto pair = vadro_common::config::record_pair_from_json(*parse_ordered_json(json.source()));
        if (pair) out = std::move(*pair);
        return pair.has_value();
    }

    template <class T>
    static bool read(JsonView json, std::optional<T>& out) {
        return json.is_null() || read(json, out.emplace());
    }

    template <class A, class B>
    static bool read(JsonView json, std::pair<A, B>& out) {
        const auto elements = json.elements();
        return elements && elements->size() == 2 && read(elements->front(), out.first) &&
               read(elements->back(), out.second);
    }

    template <class T>
    static bool read(JsonView json, std::vector<T>& out) {
        const auto elements = json.elements();
        if (!elements) return false;
        out.reserve(elements->size());
        return std::ranges::all_of(*elements, [&](JsonView element) { return read(element, out.emplace_back()); });
    }

    template <class T, std::size_t SIZE>
    static bool read(JsonView json, std::array<T, SIZE>& out) {
        std::vector<T> elements;
        if (!read(json, elements) || elements.size() != SIZE) return false;
        std::ranges::move(elements, out.begin());
        return true;
    }

    static bool read(JsonView json, OptionMap& out) {
        const auto members = json.members();
        const auto read_entry = [&](const JsonView::Member& entry) { return read(entry.value, out[entry.key]); };
        return members && std::ranges::all_of(*members, read_entry);
    }

    template <class T>
    static bool read(JsonView json, std::expected<T, std::string>& out) {
        return read_result(json, out, [](JsonView content, T& value) { return read(content, value); });
    }

    template <class... Alternatives>
    static bool read(JsonView json, std::variant<Alternatives...>& out) {
        const auto tagged = open_tagged(json);
        return tagged && assign(out, read_among<std::variant<Alternatives...>>(*tagged, TypeList<Alternatives...>{}));
    }

    template <HasForm T>
    static bool read(JsonView json, T& out) {
        if constexpr (Form<T>::SHAPE == Shape::Unit) {
            return json.is_null();
        } else if constexpr (Form<T>::SHAPE == Shape::Value) {
            return read_field(json, out, std::get<0>(Form<T>::FIELDS));
        } else if constexpr (Form<T>::SHAPE == Shape::Tuple) {
            const auto elements = json.elements();
            if (!elements || elements->size() != std::tuple_size_v<decltype(Form<T>::FIELDS)>) return false;
            auto element = elements->begin();
            return all_fields<T>([&](const auto& field) { return read_field(*element++, out, field); });
        } else {
            const auto members = json.members();
            return members && all_fields<T>([&](const auto& field) {
                       const auto value = only_value(*members, field.key);
                       return value && read_field(*value, out, field);
                   });
        }
    }

    template <class T>
    static bool all_fields(auto step) {
        return std::apply([&](const auto&... fields) { return (step(fields) && ...); }, Form<T>::FIELDS);
    }

    template <Holds HOLDS, class Pointer>
    static bool read_field(JsonView json, auto& owner, const Field<HOLDS, Pointer>& field) {
        if constexpr (HOLDS == Holds::Bytes) {
            return read_bytes(json, owner.*field.member);
        } else {
            return read(json, owner.*field.member);
        }
    }

    static bool read_bytes(JsonView json, Bytes& out) {
        std::vector<std::uint8_t> numbers;
        if (!read(json, numbers)) return false;
        out = rt::byte_view(numbers);
        return true;
    }

    static bool read_bytes(JsonView json, std::expected<Bytes, std::string>& out) {
        return read_result(json, out, [](JsonView content, Bytes& bytes) { return read_bytes(content, bytes); });
    }

    template <class T>
    static bool read_result(JsonView json, std::expected<T, std::string>& out, auto read_value) {
        const auto tagged = open_tagged(json);
        if (!tagged) return false;
        if (tagged->key == "Ok") return read_value(tagged->value, out.emplace());
        out = std::unexpected(std::string());
        return tagged->key == "Err" && read(tagged->value, out.error());
    }
};

}  // namespace

std::optional<Data> decode(std::string_view text) {
    const auto json = JsonView::of(text);
    if (!json) return std::nullopt;
    return Reader::read_member_of<Data>(*json);
}

}  // namespace kelvoran::ipc
