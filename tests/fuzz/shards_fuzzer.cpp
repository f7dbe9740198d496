// Video as datagrams: anyone's shards into the reassembler, then a few of the host's frames, which must come through.

#include "fuzzer.h"
#include "pavrinel-fec/reassembler.h"

namespace {

using fuzz::require;

/// A control byte from here on also gives up a few frames, as a frame on the stream does.
constexpr std::uint8_t REBASE = 0xF0;
/// From here up to `REBASE`, the packet goes again for every group of its frame and the first shards of each, as a
/// flood would.
constexpr std::uint8_t SWEEP = 0xE0;
constexpr std::uint8_t SWEEP_SHARDS = 16;

/// Stands for the host's seal: a frame opens if its last byte is its number's lowest.
std::optional<Bytes> open(fec::FrameNumber number, ByteView sealed) {
    if (sealed.empty() || static_cast<std::uint8_t>(sealed.back()) != static_cast<std::uint8_t>(number)) return {};
    return Bytes(sealed.substr(0, sealed.size() - 1));
}

std::vector<Bytes> sweep(ByteView packet) {
    const auto shard = fec::parse_shard(packet);
    if (!shard) return {Bytes(packet)};
    std::vector<Bytes> copies;
    fec::ShardHeader header = shard->header;
    for (unsigned group = 0; group < header.group_count; ++group) {
        for (unsigned index = 0; index < std::min<std::size_t>(SWEEP_SHARDS, header.shard_count()); ++index) {
            header.group = static_cast<std::uint8_t>(group);
            header.index = static_cast<std::uint8_t>(index);
            copies.push_back(
                fec::write_shard(header, shard->payload, static_cast<std::uint16_t>(shard->payload.size())));
        }
    }
    return copies;
}

class Checked {
public:
    /// The events of the datagram, after checking that they keep the sequence whole.
    std::vector<fec::Event> push(ByteView datagram) {
        const auto before = reassembler_.base();
        auto events = reassembler_.push(datagram, open);
        auto base = before;
        for (const fec::Event& event : events) {
            if (const auto* frame = std::get_if<fec::Assembled>(&event)) {
                // Only a frame that opens moves the base, and to just after it.
                require(!base || !fec::is_after(*base, frame->number));
                require(open(frame->number, frame->bytes + static_cast<char>(frame->number)).has_value());
                base = frame->number + 1;
            } else if (const auto& lost = std::get<fec::Lost>(event); base && lost.first == *base) {
                // Giving up a frame steps over that one alone.
                base = *base + lost.count;
                require(lost.count == 1 || std::holds_alternative<fec::Assembled>(events.back()));
            }
        }
        require(base == reassembler_.base() || (!base && !reassembler_.base()));
        require(reassembler_.pending_bytes() <= fec::Reassembler::MAX_PENDING_BYTES);
        return events;
    }

    fec::Reassembler& reassembler() { return reassembler_; }

private:
    fec::Reassembler reassembler_;
};

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Checked checked;
    fec::Reassembler& reassembler = checked.reassembler();

    fuzz::Script script(fuzz::view(data, size));
    while (const auto step = script.next()) {
        if (step->control >= REBASE) reassembler.rebase(reassembler.base().value_or(0) + (step->control - REBASE));
        if (step->control >= SWEEP && step->control < REBASE) {
            for (const Bytes& copy : sweep(step->packet)) checked.push(copy);
        } else {
            checked.push(step->packet);
        }
    }

    // Whatever came before, the host's next frames are not all held up: only so many can be spoilt ahead of time.
    const fec::FrameNumber first = reassembler.base().value_or(0);
    bool delivered = false;
    for (fec::FrameNumber number = first; number != first + fec::Reassembler::MAX_PENDING + 2; ++number) {
        const Bytes sealed = Bytes("frame") + static_cast<char>(number);
        for (const Bytes& shard : fec::cut_frame(number, sealed, {.shard_size = 2, .parity_percent = 50})) {
            for (const fec::Event& event : checked.push(shard))
                delivered |= std::holds_alternative<fec::Assembled>(event);
        }
    }
    require(delivered);
    return 0;
}
