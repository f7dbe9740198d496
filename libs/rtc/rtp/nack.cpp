#include "rtc/rtp/nack.h"

#include "rtc/reader.h"

namespace rtc {
namespace {

constexpr uint8_t PADDING_FLAG = 0x20;
/// Version 2 and feedback format 1.
constexpr uint8_t GENERIC_NACK = 0x81;
constexpr uint8_t TRANSPORT_FEEDBACK = 205;

/// One entry names a packet, and by a bit each the sixteen after it.
constexpr int ENTRY_REACH = 16;

void read_entries(Reader entries, std::vector<uint16_t>& sequences) {
    while (true) {
        const uint16_t first = entries.u16();
        const uint16_t following = entries.u16();
        if (!entries.ok()) return;
        sequences.push_back(first);
        for (int bit = 0; bit < ENTRY_REACH; ++bit) {
            if (following >> bit & 1) sequences.push_back(first + bit + 1);
        }
    }
}

}  // namespace

Bytes write_nack(uint32_t sender_ssrc, uint32_t media_ssrc, std::span<const uint16_t> sequences) {
    Bytes packet{static_cast<char>(GENERIC_NACK), static_cast<char>(TRANSPORT_FEEDBACK), 0, 0};
    rt::append_be(packet, sender_ssrc);
    rt::append_be(packet, media_ssrc);
    for (auto next = sequences.begin(); next != sequences.end();) {
        const uint16_t first = *next++;
        uint16_t following = 0;
        for (; next != sequences.end(); ++next) {
            const uint16_t bit = *next - first - 1;
            if (bit >= ENTRY_REACH) break;
            following |= 1 << bit;
        }
        rt::append_be(packet, first);
        rt::append_be(packet, following);
    }
    rt::store_be(&packet[2], static_cast<uint16_t>(packet.size() / 4 - 1));
    return packet;
}

std::vector<uint16_t> parse_nacks(ByteView rtcp, uint32_t media_ssrc) {
    std::vector<uint16_t> sequences;
    for (Reader compound(rtcp); !compound.at_end();) {
        const uint8_t format = compound.u8() & ~PADDING_FLAG;
        const uint8_t type = compound.u8();
        Reader body(compound.bytes(4 * size_t{compound.u16()}));
        body.skip(sizeof(uint32_t));
        const uint32_t addressee = body.u32();
        if (format == GENERIC_NACK && type == TRANSPORT_FEEDBACK && addressee == media_ssrc) {
            read_entries(body, sequences);
        }
    }
    return sequences;
}

void ReceiveLog::add(uint16_t sequence) {
    const int ahead = static_cast<int16_t>(sequence - highest_.value_or(sequence - 1));
    if (ahead <= 0) {
        if (-ahead < SIZE) missing_.reset(-ahead);
        return;
    }
    highest_ = sequence;
    missing_ <<= ahead;
    for (int age = 1; age < std::min<int>(ahead, SIZE); ++age) missing_.set(age);
}

std::vector<uint16_t> ReceiveLog::missing() const {
    std::vector<uint16_t> sequences;
    for (int age = SIZE - 1; age > 0; --age) {
        if (missing_[age]) sequences.push_back(*highest_ - age);
    }
    return sequences;
}

void SendHistory::add(uint16_t sequence, Bytes packet) {
    entries_.resize(SIZE);
    entries_[sequence % SIZE] = {sequence, std::move(packet)};
}

const Bytes* SendHistory::find(uint16_t sequence) const {
    if (entries_.empty()) return nullptr;
    const Entry& entry = entries_[sequence % SIZE];
    return entry.sequence == sequence && !entry.packet.empty() ? &entry.packet : nullptr;
}

}  // namespace rtc
