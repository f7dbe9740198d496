// What the reader and the writer share: tags, wire types and the mapping of signed numbers.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>

namespace vadro_common::wire {

using Field = google::protobuf::FieldDescriptor;
using google::protobuf::Message;

enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    Delimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

struct Tag {
    static constexpr int TYPE_BITS = 3;

    int number;
    WireType type;
};

/// A varint holds seven bits in each byte, lowest first; the top bit says that another byte follows.
inline constexpr int VARINT_BITS = 7;
inline constexpr std::uint8_t VARINT_MORE = 0x80;

/// The wire type of one value of `field`, that is, of an element when the field is repeated.
inline WireType wire_type_of(const Field& field) {
    switch (field.type()) {
        case Field::TYPE_DOUBLE: return WireType::Fixed64;
        case Field::TYPE_STRING:
        case Field::TYPE_BYTES:
        case Field::TYPE_MESSAGE: return WireType::Delimited;
        default: return WireType::Varint;
    }
}

constexpr std::uint32_t to_zigzag(std::int32_t value) {
    return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}

constexpr std::int32_t from_zigzag(std::uint32_t value) {
    return static_cast<std::int32_t>((value >> 1) ^ (0U - (value & 1)));
}

}  // namespace vadro_common::wire
