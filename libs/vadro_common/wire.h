// Encodes and decodes every message of both protocols. Use these, never the generated Serialize and Parse members.
//
// The format is Protocol Buffers 3, but peers hold to stricter rules than the stock runtime does: a sub-message that
// comes twice replaces the first, an oversized number fails the packet, a oneof's member is written last, and groups
// are dropped.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "rt/prelude.h"

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace vadro_common {

/// The encoding of `message`, in one allocation. It only reads, so many threads may encode one message at once.
/// It can't fail: bytes of a `string` field that are not UTF-8, for which the peer would drop the whole packet, are
/// sent as U+FFFD.
Bytes write_to_bytes(const google::protobuf::Message& message);

/// Appends the encoding to `out`, for a caller that puts a header in front of it or reuses its buffer.
void append_to_bytes(const google::protobuf::Message& message, Bytes& out);

/// The length of the encoding.
std::size_t compute_size(const google::protobuf::Message& message);

/// A field that a reader takes at no more than `longest`, where the packet's own bound is far more than the field's
/// use needs: bytes for a `string` or `bytes` value, entries for a repeated field. A longer value fails the packet
/// before it is copied, and an entry beyond the last allowed before it is read; either failure is `value_too_large`.
struct LengthBound {
    const google::protobuf::FieldDescriptor* field;
    std::size_t longest;
};

/// No bound on the entries of a packet.
inline constexpr std::size_t ANY_NUMBER_OF_ENTRIES = SIZE_MAX;

/// Applies the fields in `bytes` to `message`, which is left half filled on failure. `most_entries` bounds the entries
/// of all repeated fields and the fields that this version doesn't know, together, over the whole packet: each costs
/// far more in memory than the two bytes it may take on the wire. Past it the packet fails as `value_too_large`.
Result<void> merge_from_bytes(ByteView bytes, google::protobuf::Message& message,
                              std::span<const LengthBound> bounds = {},
                              std::size_t most_entries = ANY_NUMBER_OF_ENTRIES);

/// Decodes the whole of `bytes`, which may be hostile. The message owns its contents.
template <std::derived_from<google::protobuf::Message> M>
Result<M> parse_from_bytes(ByteView bytes, std::span<const LengthBound> bounds = {},
                           std::size_t most_entries = ANY_NUMBER_OF_ENTRIES) {
    M message;
    TRY(merge_from_bytes(bytes, message, bounds, most_entries));
    return message;
}

}  // namespace vadro_common
