#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "rt/text.h"
#include "vadro_common/wire.h"
#include "vadro_common/wire/format.h"

namespace vadro_common::wire {
namespace {

using google::protobuf::Reflection;

constexpr int MAX_DEPTH = 100;

/// Takes values off the front of a packet. The first fault sticks and ends the input, and every later read gives zero,
/// so callers need no check after each step.
class Input {
public:
    Input(ByteView bytes, std::span<const LengthBound> bounds, std::size_t most_entries)
        : rest_(bytes), bounds_(bounds), entries_left_(most_entries) {}

    bool at_end() const { return rest_.empty() || fault_ != nullptr; }
    const char* fault() const { return fault_; }

    void refuse(const char* why) {
        if (fault_ == nullptr) fault_ = why;
    }

    ByteView take(std::uint64_t length) {
        if (length > rest_.size()) refuse("it ends inside a field");
        if (fault_ != nullptr) return {};
        const ByteView taken = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return taken;
    }

    /// Refuses a number that doesn't fit `T`, where the stock runtime would cut it short.
    template <std::unsigned_integral T>
    T varint() {
        T value = 0;
        for (int shift = 0; shift < std::numeric_limits<T>::digits; shift += VARINT_BITS) {
            const auto byte = fixed<std::uint8_t>();
            const T bits = byte & ~VARINT_MORE;
            if (bits > std::numeric_limits<T>::max() >> shift) break;
            value |= bits << shift;
            if ((byte & VARINT_MORE) == 0) return value;
        }
        refuse("a varint is too large");
        return 0;
    }

    template <std::unsigned_integral T>
    T fixed() {
        T value = 0;
        int shift = 0;
        for (const char byte : take(sizeof(T))) {
            value |= static_cast<T>(static_cast<std::uint8_t>(byte)) << shift;
            shift += 8;
        }
        return value;
    }

    std::int32_t int32() {
        const auto value = static_cast<std::int64_t>(varint<std::uint64_t>());
        if (!std::in_range<std::int32_t>(value)) refuse("an int32 is out of range");
        return static_cast<std::int32_t>(value);
    }

    /// The value of a `string` or `bytes` field. A repeated one is bounded by its entries instead.
    ByteView bytes(const Field& field) {
        const auto length = varint<std::uint32_t>();
        if (!field.is_repeated() && length > longest(field))
            refuse_as_too_large("a field is longer than its use allows");
        return take(length);
    }

    /// Refuses the entry that would make a repeated field hold more than its bound, before it is read.
    void admit_entry(const Field& field, int held) {
        if (std::cmp_greater_equal(held, longest(field))) {
            refuse_as_too_large("a field holds more entries than its use allows");
        }
        admit_entry();
    }

    /// Counts an entry, of a repeated field or of the fields this version doesn't know, against the whole packet's.
    void admit_entry() {
        if (entries_left_ == 0) return refuse_as_too_large("it holds more entries than its use allows");
        --entries_left_;
    }

    bool is_too_large() const { return too_large_; }

    ByteView text(const Field& field) {
        const ByteView value = bytes(field);
        if (!rt::is_utf8(value)) refuse("a string is not UTF-8");
        return value;
    }

    Tag tag() {
        const auto value = varint<std::uint32_t>();
        const Tag tag{.number = static_cast<int>(value >> Tag::TYPE_BITS),
                      .type = static_cast<WireType>(value % (1U << Tag::TYPE_BITS))};
        if (tag.number == 0 || tag.type > WireType::Fixed32) refuse("a tag is invalid");
        return tag;
    }

    /// Reads a length, and makes the input end after that many bytes for the time of `read`.
    void delimited(auto read) {
        const ByteView inside = take(varint<std::uint64_t>());
        const ByteView after = std::exchange(rest_, inside);
        read();
        rest_ = after;
    }

    /// Runs `read` one level deeper, within a limit that keeps a hostile packet from exhausting the stack.
    void nested(auto read) {
        if (depth_ == MAX_DEPTH) return refuse("it is nested too deeply");
        ++depth_;
        read();
        --depth_;
    }

private:
    std::size_t longest(const Field& field) const {
        const auto bound = std::ranges::find(bounds_, &field, &LengthBound::field);
        return bound == bounds_.end() ? std::numeric_limits<std::size_t>::max() : bound->longest;
    }

    void refuse_as_too_large(const char* why) {
        if (fault_ == nullptr) too_large_ = true;
        refuse(why);
    }

    ByteView rest_;
    std::span<const LengthBound> bounds_;
    std::size_t entries_left_;
    int depth_ = 0;
    const char* fault_ = nullptr;
    bool too_large_ = false;
};

/// One field of the message being read: a value is appended to it when it is repeated, and replaces it otherwise.
struct Slot {
    template <class T>
    using Store = void (Reflection::*)(Message*, const Field*, T) const;

    template <class T>
    void store(Store<T> set, Store<T> add, std::type_identity_t<T> value) const {
        (reflection.*(field.is_repeated() ? add : set))(&message, &field, std::move(value));
    }

    Message& fresh_message() const {
        if (field.is_repeated()) return *reflection.AddMessage(&message, &field);
        reflection.ClearField(&message, &field);
        return *reflection.MutableMessage(&message, &field);
    }

    Message& message;
    const Reflection& reflection;
    const Field& field;
};

void read_message(Input& in, Message& message);

void read_value(Input& in, const Slot& slot) {
    using R = Reflection;
    if (slot.field.is_repeated()) in.admit_entry(slot.field, slot.reflection.FieldSize(slot.message, &slot.field));
    if (in.fault() != nullptr) return;
    switch (slot.field.type()) {
        case Field::TYPE_INT32: return slot.store(&R::SetInt32, &R::AddInt32, in.int32());
        case Field::TYPE_ENUM: return slot.store(&R::SetEnumValue, &R::AddEnumValue, in.int32());
        case Field::TYPE_SINT32: return slot.store(&R::SetInt32, &R::AddInt32, from_zigzag(in.varint<std::uint32_t>()));
        case Field::TYPE_UINT32: return slot.store(&R::SetUInt32, &R::AddUInt32, in.varint<std::uint32_t>());
        case Field::TYPE_UINT64: return slot.store(&R::SetUInt64, &R::AddUInt64, in.varint<std::uint64_t>());
        case Field::TYPE_INT64:
            return slot.store(&R::SetInt64, &R::AddInt64, static_cast<std::int64_t>(in.varint<std::uint64_t>()));
        case Field::TYPE_BOOL: return slot.store(&R::SetBool, &R::AddBool, in.varint<std::uint64_t>() != 0);
        case Field::TYPE_DOUBLE:
            return slot.store(&R::SetDouble, &R::AddDouble, std::bit_cast<double>(in.fixed<std::uint64_t>()));
        case Field::TYPE_STRING: return slot.store(&R::SetString, &R::AddString, std::string(in.text(slot.field)));
        case Field::TYPE_BYTES: return slot.store(&R::SetString, &R::AddString, Bytes(in.bytes(slot.field)));
        case Field::TYPE_MESSAGE:
            return in.nested([&] { in.delimited([&] { read_message(in, slot.fresh_message()); }); });
        default: return in.refuse("a field has a type that the protocols don't use");
    }
}

void read_packed(Input& in, const Slot& slot) {
    in.delimited([&] {
        while (!in.at_end()) read_value(in, slot);
    });
}

void skip_group(Input& in);

/// Keeps a field that this version doesn't know, so that it is passed on when the message is encoded again.
void read_unknown(Input& in, Tag tag, google::protobuf::UnknownFieldSet& unknown) {
    in.admit_entry();
    if (in.fault() != nullptr) return;
    switch (tag.type) {
        case WireType::Varint: return unknown.AddVarint(tag.number, in.varint<std::uint64_t>());
        case WireType::Fixed32: return unknown.AddFixed32(tag.number, in.fixed<std::uint32_t>());
        case WireType::Fixed64: return unknown.AddFixed64(tag.number, in.fixed<std::uint64_t>());
        case WireType::Delimited:
            unknown.AddLengthDelimited(tag.number)->assign(in.take(in.varint<std::uint32_t>()));
            return;
        case WireType::StartGroup: return in.nested([&] { skip_group(in); });
        case WireType::EndGroup: return in.refuse("a group ends that never began");
    }
}

void skip_group(Input& in) {
    google::protobuf::UnknownFieldSet dropped;
    for (Tag tag = in.tag(); in.fault() == nullptr && tag.type != WireType::EndGroup; tag = in.tag()) {
        read_unknown(in, tag, dropped);
        dropped.Clear();
    }
}

void read_message(Input& in, Message& message) {
    const auto& descriptor = *message.GetDescriptor();
    const auto& reflection = *message.GetReflection();
    while (!in.at_end()) {
        const Tag tag = in.tag();
        const Field* field = descriptor.FindFieldByNumber(tag.number);
        if (field != nullptr && tag.type == wire_type_of(*field)) {
            read_value(in, {message, reflection, *field});
        } else if (field != nullptr && tag.type == WireType::Delimited && field->is_packable()) {
            read_packed(in, {message, reflection, *field});
        } else {
            read_unknown(in, tag, *reflection.MutableUnknownFields(&message));
        }
    }
}

}  // namespace
}  // namespace vadro_common::wire

namespace vadro_common {

Result<void> merge_from_bytes(ByteView bytes, google::protobuf::Message& message, std::span<const LengthBound> bounds,
                              std::size_t most_entries) {
    wire::Input in(bytes, bounds, most_entries);
    wire::read_message(in, message);
    if (in.fault() == nullptr) return {};
    const auto code = in.is_too_large() ? std::make_error_code(std::errc::value_too_large) : std::error_code();
    return fail(Error(fmt::format("Invalid {}: {}", message.GetDescriptor()->name(), in.fault()), code));
}

}  // namespace vadro_common
