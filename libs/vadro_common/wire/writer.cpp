// A message is walked twice by the same code: once into a `Measure`, then into an `Output` of exactly that size. The
// lengths of the sub-messages are kept beside the message rather than in it, so that it can be shared between threads.
#include <algorithm>
#include <array>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

#include "rt/text.h"
#include "vadro_common/wire.h"
#include "vadro_common/wire/format.h"

namespace vadro_common::wire {
namespace {

using google::protobuf::Reflection;
using google::protobuf::UnknownField;

/// The length of each sub-message and packed list, in the order in which they begin.
using Lengths = boost::container::small_vector<std::size_t, 16>;

struct Measure {
    void varint(std::uint64_t value) { size += (std::bit_width(value | 1) + VARINT_BITS - 1) / VARINT_BITS; }
    void fixed(std::unsigned_integral auto value) { size += sizeof(value); }
    void raw(ByteView bytes) { size += bytes.size(); }

    void delimited(auto write) {
        const std::size_t index = lengths.size();
        const std::size_t start = size;
        lengths.emplace_back();
        write();
        lengths[index] = size - start;
        varint(lengths[index]);
    }

    std::size_t size = 0;
    Lengths lengths;
};

struct Output {
    void varint(std::uint64_t value) {
        for (; value >= VARINT_MORE; value >>= VARINT_BITS) out.push_back(static_cast<char>(value | VARINT_MORE));
        out.push_back(static_cast<char>(value));
    }

    void fixed(std::unsigned_integral auto value) {
        for (std::size_t byte = 0; byte < sizeof(value); ++byte) out.push_back(static_cast<char>(value >> (8 * byte)));
    }

    void raw(ByteView bytes) { out.append(bytes); }

    void delimited(auto write) {
        varint(*next_length++);
        write();
    }

    Bytes& out;
    Lengths::const_iterator next_length;
};

/// One value of the message being written: a singular field, or the element `index` of a repeated one.
struct Value {
    template <class T>
    T get(T (Reflection::*single)(const Message&, const Field*) const,
          T (Reflection::*element)(const Message&, const Field*, int) const) const {
        return field.is_repeated() ? (reflection.*element)(message, &field, index)
                                   : (reflection.*single)(message, &field);
    }

    /// The message's own storage: the scratch is only ever filled for string representations that we don't use.
    const std::string& bytes(std::string&& scratch = {}) const {
        return field.is_repeated() ? reflection.GetRepeatedStringReference(message, &field, index, &scratch)
                                   : reflection.GetStringReference(message, &field, &scratch);
    }

    const Message& sub_message() const {
        return field.is_repeated() ? reflection.GetRepeatedMessage(message, &field, index)
                                   : reflection.GetMessage(message, &field);
    }

    const Message& message;
    const Reflection& reflection;
    const Field& field;
    int index = 0;
};

void write_message(auto& out, const Message& message);

void write_tag(auto& out, int number, WireType type) {
    out.varint(static_cast<std::uint32_t>(number) << Tag::TYPE_BITS | std::to_underlying(type));
}

void write_bytes(auto& out, ByteView bytes) {
    out.varint(bytes.size());
    out.raw(bytes);
}

void write_text(auto& out, std::string_view text) {
    if (rt::is_utf8(text)) return write_bytes(out, text);
    write_bytes(out, rt::to_utf8_lossy(text));
}

/// Signed numbers are extended to 64 bits on their way into `varint`, as the format wants.
void write_value(auto& out, const Value& value) {
    using R = Reflection;
    switch (value.field.type()) {
        case Field::TYPE_INT32: return out.varint(value.get(&R::GetInt32, &R::GetRepeatedInt32));
        case Field::TYPE_ENUM: return out.varint(value.get(&R::GetEnumValue, &R::GetRepeatedEnumValue));
        case Field::TYPE_SINT32: return out.varint(to_zigzag(value.get(&R::GetInt32, &R::GetRepeatedInt32)));
        case Field::TYPE_UINT32: return out.varint(value.get(&R::GetUInt32, &R::GetRepeatedUInt32));
        case Field::TYPE_UINT64: return out.varint(value.get(&R::GetUInt64, &R::GetRepeatedUInt64));
        case Field::TYPE_INT64: return out.varint(value.get(&R::GetInt64, &R::GetRepeatedInt64));
        case Field::TYPE_BOOL: return out.varint(value.get(&R::GetBool, &R::GetRepeatedBool) ? 1 : 0);
        case Field::TYPE_DOUBLE:
            return out.fixed(std::bit_cast<std::uint64_t>(value.get(&R::GetDouble, &R::GetRepeatedDouble)));
        case Field::TYPE_STRING: return write_text(out, value.bytes());
        case Field::TYPE_BYTES: return write_bytes(out, value.bytes());
        case Field::TYPE_MESSAGE: return out.delimited([&] { write_message(out, value.sub_message()); });
        default: std::abort();  // A type that the schemas don't use. The round-trip test fills every field they have.
    }
}

void write_tagged(auto& out, const Value& value) {
    write_tag(out, value.field.number(), wire_type_of(value.field));
    write_value(out, value);
}

void write_repeated(auto& out, Value element) {
    const int count = element.reflection.FieldSize(element.message, &element.field);
    if (count > 0 && element.field.is_packable()) {
        write_tag(out, element.field.number(), WireType::Delimited);
        out.delimited([&] {
            for (; element.index < count; ++element.index) write_value(out, element);
        });
    } else {
        for (; element.index < count; ++element.index) write_tagged(out, element);
    }
}

bool is_present(const Value& value) {
    // The stock runtime takes -0.0 for a value that differs from the default.
    if (value.field.type() == Field::TYPE_DOUBLE) return value.reflection.GetDouble(value.message, &value.field) != 0.0;
    return value.reflection.HasField(value.message, &value.field);
}

void write_unknown(auto& out, const UnknownField& field) {
    switch (field.type()) {
        case UnknownField::TYPE_FIXED32:
            write_tag(out, field.number(), WireType::Fixed32);
            return out.fixed(field.fixed32());
        case UnknownField::TYPE_FIXED64:
            write_tag(out, field.number(), WireType::Fixed64);
            return out.fixed(field.fixed64());
        case UnknownField::TYPE_VARINT:
            write_tag(out, field.number(), WireType::Varint);
            return out.varint(field.varint());
        case UnknownField::TYPE_LENGTH_DELIMITED:
            write_tag(out, field.number(), WireType::Delimited);
            return write_bytes(out, field.length_delimited());
        case UnknownField::TYPE_GROUP: return;
    }
}

/// By number, then by kind, then as they arrived.
std::vector<const UnknownField*> in_writing_order(const google::protobuf::UnknownFieldSet& unknown) {
    static constexpr std::array KINDS = {UnknownField::TYPE_FIXED32, UnknownField::TYPE_FIXED64,
                                         UnknownField::TYPE_VARINT, UnknownField::TYPE_LENGTH_DELIMITED};
    std::vector<const UnknownField*> fields;
    for (int index = 0; index < unknown.field_count(); ++index) fields.push_back(&unknown.field(index));
    std::ranges::sort(fields, {}, [](const UnknownField* field) {
        return std::tuple(field->number(), std::ranges::find(KINDS, field->type()), field);
    });
    return fields;
}

void write_message(auto& out, const Message& message) {
    const auto& descriptor = *message.GetDescriptor();
    const auto& reflection = *message.GetReflection();
    for (int index = 0; index < descriptor.field_count(); ++index) {
        const Value value{message, reflection, *descriptor.field(index)};
        if (value.field.is_repeated()) {
            write_repeated(out, value);
        } else if (value.field.containing_oneof() == nullptr && is_present(value)) {
            write_tagged(out, value);
        }
    }
    for (int index = 0; index < descriptor.oneof_decl_count(); ++index) {
        const Field* member = reflection.GetOneofFieldDescriptor(message, descriptor.oneof_decl(index));
        if (member != nullptr) write_tagged(out, {message, reflection, *member});
    }
    for (const UnknownField* field : in_writing_order(reflection.GetUnknownFields(message))) write_unknown(out, *field);
}

Measure measure(const Message& message) {
    Measure result;
    write_message(result, message);
    return result;
}

}  // namespace
}  // namespace vadro_common::wire

namespace vadro_common {

std::size_t compute_size(const google::protobuf::Message& message) {
    return wire::measure(message).size;
}

void append_to_bytes(const google::protobuf::Message& message, Bytes& out) {
    const wire::Measure measured = wire::measure(message);
    out.reserve(out.size() + measured.size);
    wire::Output output{.out = out, .next_length = measured.lengths.begin()};
    wire::write_message(output, message);
}

Bytes write_to_bytes(const google::protobuf::Message& message) {
    Bytes out;
    append_to_bytes(message, out);
    return out;
}

}  // namespace vadro_common
