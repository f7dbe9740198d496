#include "vadro_common/net/tls/tls_pipe.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "rt/blocking.h"
#include "vadro_common/net/tls/verifier.h"

namespace vadro_common {
namespace {

constexpr std::size_t RECORD_SIZE = SSL3_RT_MAX_PLAIN_LENGTH;

/// The pipe beneath, in the shape of the BIO that OpenSSL reads and writes.
struct Carrier {
    std::unique_ptr<BytePipe> pipe;
    /// OpenSSL learns only that the pipe failed; its user is told why.
    std::optional<Error> error{};
    bool ended = false;

    static Carrier& of(BIO* bio) { return *static_cast<Carrier*>(BIO_get_data(bio)); }

    /// Passes the outcome of a read or a write on to OpenSSL.
    int report(BIO* bio, const Attempt<std::size_t>& outcome, int direction, std::size_t* count) {
        BIO_clear_retry_flags(bio);
        *count = outcome ? outcome->value_or(0) : 0;
        if (!outcome) {
            BIO_set_flags(bio, direction | BIO_FLAGS_SHOULD_RETRY);
        } else if (!*outcome) {
            error = outcome->error();
        } else if (*count == 0) {
            ended = true;
        }
        return *count > 0 ? 1 : 0;
    }
};

BIO_METHOD* new_carrier_method() {
    BIO_METHOD* const method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "byte pipe");
    BIO_meth_set_read_ex(method, [](BIO* bio, char* into, std::size_t size, std::size_t* count) {
        auto& carrier = Carrier::of(bio);
        return carrier.report(bio, carrier.pipe->read({into, size}), BIO_FLAGS_READ, count);
    });
    BIO_meth_set_write_ex(method, [](BIO* bio, const char* from, std::size_t size, std::size_t* count) {
        auto& carrier = Carrier::of(bio);
        const ByteView bytes(from, size);
        return carrier.report(bio, carrier.pipe->write({&bytes, 1}), BIO_FLAGS_WRITE, count);
    });
    BIO_meth_set_ctrl(method, [](BIO* bio, int command, long, void*) -> long {
        return command == BIO_CTRL_FLUSH || (command == BIO_CTRL_EOF && Carrier::of(bio).ended);
    });
    return method;
}

class TlsPipe final : public BytePipe {
public:
    TlsPipe(std::unique_ptr<BytePipe> pipe, SslSession session)
        : carrier_{.pipe = std::move(pipe)}, ssl_(std::move(session)) {
        static const BIO_METHOD* const method = new_carrier_method();
        BIO* const bio = BIO_new(method);
        BIO_set_data(bio, &carrier_);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_.get(), bio, bio);
    }

    /// Without the closing alert, which would tell the peer that it has had all.
    void abort() override {
        failed_ = true;
        carrier_.pipe->abort();
    }

    ~TlsPipe() override {
        if (!failed_ && SSL_is_init_finished(ssl_.get())) SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }

    Task<Result<>> handshake(std::string alpn) {
        if (!alpn.empty()) {
            const Bytes offer = static_cast<char>(alpn.size()) + alpn;
            SSL_set_alpn_protos(ssl_.get(), rt::u8(offer.data()), static_cast<unsigned>(offer.size()));
        }
        const auto step = [this](std::size_t&) { return SSL_do_handshake(ssl_.get()); };
        CO_TRY(co_await keep_trying([&] { return run(step, read_needs_); },
                                    [this](const rt::Waker& waker) { watch_carrier(read_needs_, waker); }));
        if (!SSL_is_init_finished(ssl_.get())) co_return fail("the connection was closed during the TLS handshake");
        if (agreed_protocol() != alpn) co_return fail("the server does not speak {}", alpn);
        co_return ok();
    }

    Attempt<std::size_t> read(std::span<char> into) override {
        const auto step = [&](std::size_t& count) { return SSL_read_ex(ssl_.get(), into.data(), into.size(), &count); };
        return run(step, read_needs_);
    }

    Attempt<std::size_t> write(std::span<const ByteView> parts) override {
        const ByteView record = next_record(parts);
        const auto step = [&](std::size_t& count) {
            return SSL_write_ex(ssl_.get(), record.data(), record.size(), &count);
        };
        auto written = run(step, write_needs_);
        if (written && *written && **written == 0) return fail(rt::os_error(EPIPE));
        return written;
    }

    void watch_readable(const rt::Waker& waker) override {
        watch_carrier(read_needs_, waker);
        if (SSL_pending(ssl_.get()) > 0) waker.wake();
    }

    void watch_writable(const rt::Waker& waker) override { watch_carrier(write_needs_, waker); }

private:
    /// Makes one OpenSSL call. If it can't go on, `needs` tells what it waits for: a read may have to write first.
    Attempt<std::size_t> run(const auto& call, int& needs) {
        ERR_clear_error();
        std::size_t count = 0;
        switch (const int status = SSL_get_error(ssl_.get(), call(count))) {
            case SSL_ERROR_NONE: return count;
            case SSL_ERROR_ZERO_RETURN: return std::size_t{0};
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE: needs = status; return std::nullopt;
            default: failed_ = true; return fail(cause_of_failure());
        }
    }

    Error cause_of_failure() const {
        if (carrier_.error) return *carrier_.error;
        if (ERR_GET_REASON(ERR_peek_last_error()) != SSL_R_CERTIFICATE_VERIFY_FAILED) return last_tls_error();
        const char* const flaw = X509_verify_cert_error_string(SSL_get_verify_result(ssl_.get()));
        return Error(fmt::format("{}: {}", last_tls_error(), flaw));
    }

    void watch_carrier(int needs, const rt::Waker& waker) const {
        if (needs == SSL_ERROR_WANT_READ) {
            carrier_.pipe->watch_readable(waker);
        } else {
            carrier_.pipe->watch_writable(waker);
        }
    }

    /// Small parts share a record, so that a frame's header doesn't travel in a segment of its own.
    ByteView next_record(std::span<const ByteView> parts) {
        if (parts.front().size() >= RECORD_SIZE) return parts.front().substr(0, RECORD_SIZE);
        gathered_.clear();
        for (const auto part : parts) gathered_ += part.substr(0, RECORD_SIZE - gathered_.size());
        return gathered_;
    }

    std::string_view agreed_protocol() const {
        const unsigned char* name = nullptr;
        unsigned length = 0;
        SSL_get0_alpn_selected(ssl_.get(), &name, &length);
        return rt::byte_view(name, length);
    }

    Carrier carrier_;
    SslSession ssl_;
    Bytes gathered_;
    int read_needs_ = SSL_ERROR_WANT_READ;
    int write_needs_ = SSL_ERROR_WANT_WRITE;
    bool failed_ = false;
};

}  // namespace

Task<Result<std::unique_ptr<BytePipe>>> tls_connect(std::unique_ptr<BytePipe> pipe, TlsTarget target) {
    auto session = CO_TRY(
        co_await rt::blocking_abandonable([target] { return new_client_session(target.choice, target.server_name); }));
    if (!target.pinned_root.empty()) CO_TRY(trust_only(*session, target.pinned_root));
    auto secured = std::make_unique<TlsPipe>(std::move(pipe), std::move(session));
    CO_TRY(co_await secured->handshake(target.alpn));
    co_return std::move(secured);
}

}  // namespace vadro_common
