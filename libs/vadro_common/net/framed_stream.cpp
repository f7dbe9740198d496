#include "vadro_common/net/framed_stream.h"

namespace vadro_common {

Attempt<Arrival> FramedStream::receive() {
    while (true) {
        if (const auto frame = TRY(codec_.decode(pipe_.received()))) {
            pipe_.consume(frame->length);
            return Arrival{.bytes = frame->payload};
        }
        const auto filled = pipe_.fill();
        if (!filled) return std::nullopt;
        if (TRY(*filled) > 0) continue;
        if (!pipe_.received().empty()) return fail("bytes remaining on stream");
        return Arrival{.kind = Arrival::Kind::End};
    }
}

void FramedStream::queue(Bytes packet) {
    auto header = codec_.header(packet.size()).value();
    pipe_.queue(std::move(header), std::move(packet));
}

}  // namespace vadro_common
