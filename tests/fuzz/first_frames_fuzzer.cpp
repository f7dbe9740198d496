// What a host, or whoever answers a controller's dial, sends before the login: the frames as the controller's stream
// reads them, and the greeting that is to prove the host's identity.
//
// The first byte chooses how many bytes each read of the socket gives, the rest is the stream.

#include <algorithm>

#include "base/message.h"
#include "common/key_agreement.h"
#include "common/packet_limits.h"
#include "reencode.h"
#include "vadro_common/net/stream.h"

namespace {

using fuzz::require;
using kelvoran::PRE_LOGIN_PACKET_LIMIT;
using vadro_common::Attempt;

/// The input as a socket would give it: at most `chunk` bytes at a time, then the end.
class InputPipe final : public vadro_common::BytePipe {
public:
    InputPipe(ByteView input, std::size_t chunk, std::size_t& handed_out)
        : rest_(input), chunk_(chunk), handed_out_(handed_out) {}

    Attempt<std::size_t> read(std::span<char> into) override {
        const std::size_t count = std::min({into.size(), rest_.size(), chunk_});
        std::copy_n(rest_.data(), count, into.data());
        rest_.remove_prefix(count);
        handed_out_ += count;
        return count;
    }
    Attempt<std::size_t> write(std::span<const ByteView> parts) override { return parts.front().size(); }
    void watch_readable(const rt::Waker& waker) override { waker.wake(); }
    void watch_writable(const rt::Waker& waker) override { waker.wake(); }

private:
    ByteView rest_;
    std::size_t chunk_;
    std::size_t& handed_out_;
};

/// Where the header of the first frame that is too long ends, if there is one.
std::optional<std::size_t> end_of_refused_header(ByteView stream) {
    std::size_t offset = 0;
    while (offset < stream.size()) {
        const ByteView rest = stream.substr(offset);
        const std::size_t header = (static_cast<std::uint8_t>(rest[0]) & 3U) + 1;
        if (rest.size() < header) return std::nullopt;
        std::size_t length = 0;
        for (std::size_t i = 0; i < header; ++i) length |= std::size_t{static_cast<std::uint8_t>(rest[i])} << (8 * i);
        length >>= 2;
        if (length > PRE_LOGIN_PACKET_LIMIT) return offset + header;
        offset += header + length;
    }
    return std::nullopt;
}

/// Nobody holds the secret half, so no greeting may pass for the host's.
const vadro_common::crypto::PublicKey& vouched_key() {
    static const auto key = vadro_common::crypto::SignKeyPair::generate().public_key;
    return key;
}

void read_greeting(ByteView packet) {
    const auto message = vadro_common::parse_from_bytes<vadro::Message>(packet);
    if (!message || !message->has_signed_id()) return;
    require(!kelvoran::decode_id_pk_dtls(message->signed_id().id(), vouched_key()));
}

constexpr std::size_t CHUNKS[] = {1, 3, 4096, 65536};

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = CHUNKS[data[0] % std::size(CHUNKS)];
    const ByteView stream_bytes = fuzz::view(data + 1, size - 1);

    std::size_t handed_out = 0;
    auto stream = vadro_common::Stream::over(std::make_unique<InputPipe>(stream_bytes, chunk, handed_out));
    stream.set_max_packet_length(PRE_LOGIN_PACKET_LIMIT);
    while (true) {
        const auto received = stream.take();
        require(received.has_value());
        if (!*received) {
            // Refused at its header: the body may have begun in the read that completed the header, and no further.
            if (const auto header_end = end_of_refused_header(stream_bytes)) require(handed_out <= *header_end + chunk);
            break;
        }
        if (!**received) break;
        const Bytes& packet = ***received;
        require(packet.size() <= PRE_LOGIN_PACKET_LIMIT);
        read_greeting(packet);
        fuzz::check_reencoding<vadro::Message>(packet);
    }
    return 0;
}
