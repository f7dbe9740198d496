#include "transport/kcp/kcp_stream.h"

#include "transport/kcp/kcp_link.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/keys.h"

namespace kelvoran::kcp {
namespace {

using vadro_common::Attempt;

/// Starts a link's I/O, and closes the link when it goes.
class KcpPipe final : public vadro_common::BytePipe {
public:
    explicit KcpPipe(std::shared_ptr<KcpLink> link) : link_(std::move(link)) { rt::spawn(KcpLink::kcp_io(link_)); }
    ~KcpPipe() override { link_->close(); }

    Attempt<std::size_t> read(std::span<char> into) override { return link_->read(into); }
    Attempt<std::size_t> write(std::span<const ByteView> parts) override { return link_->write(parts); }
    void watch_readable(const rt::Waker& waker) override { link_->watch_readable(waker); }
    void watch_writable(const rt::Waker& waker) override { link_->watch_writable(waker); }
    void abort() override { link_->abort(); }

private:
    std::shared_ptr<KcpLink> link_;
};

std::shared_ptr<KcpLink> make_link(const SharedSocket& socket) {
    namespace config = vadro_common::config;
    const bool congestion_control = config::Config::get_bool_option(config::keys::ALLOW_KCP_CONGESTION_CONTROL);
    return std::make_shared<KcpLink>(socket, korvil::KcpConfig{.congestion_control = congestion_control});
}

Task<Result<KcpStream>> open_stream(std::shared_ptr<KcpLink> link, SharedSocket socket) {
    auto pipe = std::make_unique<KcpPipe>(link);
    CO_TRY(co_await vadro_common::keep_trying([&] { return link->opened(); },
                                              [&](const rt::Waker& waker) { link->watch_opened(waker); }));
    co_return KcpStream{
        .stream = vadro_common::Stream::over(std::move(pipe), socket->local_addr().value_or(SocketAddr())),
        .last_packet_at = [link] { return link->last_packet_at(); },
    };
}

}  // namespace

Task<Result<KcpStream>> KcpStream::connect(SharedSocket socket, Duration limit) {
    const auto link = make_link(socket);
    link->connect();
    auto opened = co_await rt::timeout(limit, open_stream(link, socket));
    if (!opened && opened.error().is_elapsed()) co_return fail("Connect timeout");
    co_return opened;
}

Task<Result<KcpStream>> KcpStream::accept(SharedSocket socket, Duration limit, Bytes first) {
    const auto link = make_link(socket);
    link->feed(first);
    co_return co_await rt::timeout(limit, open_stream(link, socket));
}

}  // namespace kelvoran::kcp
