#include "pavrinel-fec/shard.h"

#include "pavrinel-fec/reed_solomon.h"

namespace fec {
namespace {

constexpr std::size_t MAX_GROUPS = 255;
constexpr std::uint8_t KEYFRAME_FLAG = 1;

constexpr std::size_t divide_up(std::size_t dividend, std::size_t divisor) {
    return (dividend + divisor - 1) / divisor;
}

std::size_t parity_for(std::size_t data_count, std::uint8_t percent) {
    return divide_up(data_count * percent, 100);
}

/// The most data shards that leave a group room for their parity.
std::size_t group_capacity(std::uint8_t percent) {
    std::size_t data_count = MAX_GROUP_SHARDS;
    while (data_count + parity_for(data_count, percent) > MAX_GROUP_SHARDS) --data_count;
    return data_count;
}

/// Appends the shards of the group that `header` describes, whose data begins `rest`.
void append_group(std::vector<Bytes>& datagrams, ShardHeader header, ByteView rest, std::uint16_t size) {
    const std::size_t first = datagrams.size();
    for (std::size_t index = 0; index < header.shard_count(); ++index) {
        header.index = static_cast<std::uint8_t>(index);
        const ByteView payload = header.index < header.data_count ? rest.substr(0, size) : ByteView();
        rest.remove_prefix(payload.size());
        datagrams.push_back(write_shard(header, payload, size));
    }

    std::vector<char*> payloads;
    for (auto& datagram : std::span(datagrams).subspan(first)) payloads.push_back(datagram.data() + HEADER_SIZE);
    encode_parity(std::span(payloads).first(header.data_count), std::span(payloads).subspan(header.data_count), size);
}

}  // namespace

std::optional<Shard> parse_shard(ByteView datagram) {
    if (datagram.size() <= HEADER_SIZE) return std::nullopt;
    const std::uint8_t* const bytes = rt::u8(datagram.data());
    const ShardHeader header{.frame = rt::load_be<FrameNumber>(bytes),
                             .frame_length = rt::load_be<std::uint32_t>(bytes + 4),
                             .group_offset = rt::load_be<std::uint32_t>(bytes + 8),
                             .group = bytes[12],
                             .group_count = bytes[13],
                             .index = bytes[14],
                             .data_count = bytes[15],
                             .parity_count = bytes[16],
                             .keyframe = (bytes[17] & KEYFRAME_FLAG) != 0};
    const ByteView payload = datagram.substr(HEADER_SIZE);

    if (rt::load_be<std::uint16_t>(bytes + 18) != payload.size()) return std::nullopt;
    if (header.data_count == 0 || header.shard_count() > MAX_GROUP_SHARDS) return std::nullopt;
    if (header.index >= header.shard_count() || header.group >= header.group_count) return std::nullopt;
    return Shard{header, payload};
}

Bytes write_shard(const ShardHeader& header, ByteView payload, std::uint16_t size) {
    Bytes datagram;
    datagram.reserve(HEADER_SIZE + size);
    for (const auto word : {header.frame, header.frame_length, header.group_offset}) rt::append_be(datagram, word);
    for (const auto byte : {header.group, header.group_count, header.index, header.data_count, header.parity_count}) {
        rt::append_be(datagram, byte);
    }
    rt::append_be<std::uint8_t>(datagram, header.keyframe ? KEYFRAME_FLAG : 0);
    rt::append_be(datagram, size);
    datagram += payload;
    datagram.resize(HEADER_SIZE + size);
    return datagram;
}

std::vector<Bytes> cut_frame(FrameNumber number, ByteView frame, Protection protection) {
    const auto [size, percent] = protection;
    const std::size_t total = std::max<std::size_t>(1, divide_up(frame.size(), size));
    const std::size_t groups = divide_up(total, group_capacity(percent));
    if (groups > MAX_GROUPS) return {};
    const std::size_t per_group = divide_up(total, groups);

    std::vector<Bytes> datagrams;
    datagrams.reserve(total + groups * parity_for(per_group, percent));
    for (std::size_t group = 0; group < groups; ++group) {
        const std::size_t earlier = group * per_group;
        const std::size_t data_count = std::min(total - earlier, per_group);
        const ShardHeader header{.frame = number,
                                 .frame_length = static_cast<std::uint32_t>(frame.size()),
                                 .group_offset = static_cast<std::uint32_t>(earlier * size),
                                 .group = static_cast<std::uint8_t>(group),
                                 .group_count = static_cast<std::uint8_t>(groups),
                                 .data_count = static_cast<std::uint8_t>(data_count),
                                 .parity_count = static_cast<std::uint8_t>(parity_for(data_count, percent))};
        append_group(datagrams, header, frame.substr(earlier * size), size);
    }
    return datagrams;
}

}  // namespace fec
