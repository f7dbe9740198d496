#include "vadro_common/net/byte_pipe.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace vadro_common {
namespace {

class SocketPipe final : public BytePipe {
public:
    explicit SocketPipe(PolledFd socket) : socket_(std::move(socket)) {}

    Attempt<std::size_t> read(std::span<char> into) override {
        return attempted(::recv(socket_.get(), into.data(), into.size(), 0));
    }

    Attempt<std::size_t> write(std::span<const ByteView> parts) override {
        std::array<iovec, MAX_PARTS> vectors;
        msghdr message{};
        message.msg_iov = vectors.data();
        for (const auto part : parts.first(std::min(parts.size(), MAX_PARTS))) {
            vectors[message.msg_iovlen++] = {.iov_base = const_cast<char*>(part.data()), .iov_len = part.size()};
        }
        return attempted(::sendmsg(socket_.get(), &message, MSG_NOSIGNAL));
    }

    void watch_readable(const rt::Waker& waker) override { socket_.watch_readable(waker); }
    void watch_writable(const rt::Waker& waker) override { socket_.watch_writable(waker); }

    // A zero linger makes the close a reset, and the system drops what it still holds for the peer.
    void abort() override {
        const linger at_once{.l_onoff = 1, .l_linger = 0};
        if (::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once) != 0) {
            LOG_DEBUG("The socket can't be reset, and is closed as usual: {}", rt::os_error());
        }
    }

private:
    static constexpr std::size_t MAX_PARTS = 16;

    PolledFd socket_;
};

}  // namespace

std::unique_ptr<BytePipe> socket_pipe(PolledFd socket) {
    return std::make_unique<SocketPipe>(std::move(socket));
}

Task<Result<>> write_all(BytePipe& pipe, ByteView bytes) {
    while (!bytes.empty()) {
        const auto written = CO_TRY(co_await keep_trying([&] { return pipe.write({&bytes, 1}); },
                                                         [&](const rt::Waker& waker) { pipe.watch_writable(waker); }));
        bytes.remove_prefix(written);
    }
    co_return ok();
}

Task<Result<Bytes>> read_up_to(BytePipe& pipe, std::size_t length) {
    Bytes bytes(length, '\0');
    std::span<char> missing(bytes);
    while (!missing.empty()) {
        const auto count = CO_TRY(co_await keep_trying([&] { return pipe.read(missing); },
                                                       [&](const rt::Waker& waker) { pipe.watch_readable(waker); }));
        if (count == 0) break;
        missing = missing.subspan(count);
    }
    bytes.resize(length - missing.size());
    co_return bytes;
}

}  // namespace vadro_common
