// Video as datagrams: anyone's shards into the reassembler.

#include "fuzzer.h"
#include "pavrinel-fec/reassembler.h"

namespace {

using fuzz::require;

/// A control byte from here on also gives up a few frames, as a frame on the stream does.
constexpr std::uint8_t REBASE = 0xF0;

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fec::Reassembler reassembler;
    std::size_t delivered = 0;

    fuzz::Script script(fuzz::view(data, size));
    while (const auto step = script.next()) {
        if (step->control >= REBASE) reassembler.rebase(reassembler.base().value_or(0) + (step->control - REBASE));

        // Every frame number is accounted for once and in order, as delivered or as lost.
        auto next = reassembler.base();
        for (const fec::Event& event : reassembler.push(step->packet)) {
            const auto* frame = std::get_if<fec::Assembled>(&event);
            const auto [first, count] = frame ? fec::Lost{frame->number, 1} : std::get<fec::Lost>(event);
            require(first == next.value_or(first) && count > 0);
            next = first + count;
            if (frame) delivered += frame->bytes.size();
        }
        require(!next || next == reassembler.base());
    }
    require(delivered <= size);
    return 0;
}
