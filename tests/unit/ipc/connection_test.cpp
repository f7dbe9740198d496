#include "ipc/main_channel/peer_check.h"
#include "ipc/socket/unix_socket.h"
#include "rt/file.h"
#include "rt/job.h"
#include "socket_pair.h"

namespace kelvoran::ipc {
namespace {

using support::error_of;
using support::must;

TEST(IpcConnection, AFrameThatTricklesInSurvivesTimeouts) {
    auto [near, far] = socket_pair();
    ConnectionTmpl connection(std::move(near));
    const std::string text = R"({"t":"Theme","c":")" + std::string(44, 'x') + "\"}";
    for (const char byte : "\x01\x01" + text) {
        EXPECT_TRUE(rt::block_on(connection.next_timeout(1ms)).error().is_elapsed());
        must(rt::write_all(far.get(), ByteView(&byte, 1)));
    }
    EXPECT_EQ(receive(connection).get_if<Data::Theme>()->theme, std::string(44, 'x'));
}

TEST(IpcConnection, TellsACleanEndFromABrokenFrame) {
    const std::pair<std::string, std::string> endings[] = {
        {"", "reset by the peer"},
        {"\x01\x01", "reset by the peer"},
        {"\x01", "bytes remaining on stream"},
        {"\x08{", "bytes remaining on stream"},
    };
    for (const auto& [last_bytes, error] : endings) {
        auto [near, far] = socket_pair();
        ConnectionTmpl connection(std::move(near));
        must(rt::write_all(far.get(), "\x08{}\x30{\"t\":\"Test\"}" + last_bytes));
        far = {};
        EXPECT_FALSE(must(rt::block_on(connection.next())));
        EXPECT_TRUE(receive(connection).is<Data::Test>());
        EXPECT_EQ(error_of(rt::block_on(connection.next())), error);
        EXPECT_EQ(error_of(rt::block_on(connection.next_raw())), "reset by the peer");
        EXPECT_FALSE(rt::block_on(connection.send(Data::Test{})));
    }
}

TEST(IpcConnection, BothEndsCanWriteMoreThanTheSocketHoldsAtOnce) {
    const Bytes bytes = Bytes(5'000'000, '\xFF') + "end";
    const auto exchange = [&](rt::Fd socket) -> Task<Result<Bytes>> {
        ConnectionTmpl connection(std::move(socket));
        CO_TRY(co_await connection.send_raw(bytes));
        co_return co_await connection.next_raw();
    };
    auto [near, far] = socket_pair();
    rt::Job<Result<Bytes>> other(exchange(std::move(far)));
    EXPECT_TRUE(must(rt::block_on(exchange(std::move(near)))) == bytes);
    EXPECT_TRUE(must(rt::block_on(rt::next(other))) == bytes);
}

TEST(IpcConnection, APathThatDoesNotFitIsNotCutShort) {
    const auto dialled = rt::block_on(connect_with_path("/" + std::string(200, 'x'), 30s));
    EXPECT_TRUE(dialled.error().is(std::errc::filename_too_long));
}

TEST(IpcConnection, ASocketDeepInLongFoldersIsReachedByItsWholePath) {
    const support::TempDir top;
    const std::filesystem::path folder = top / std::string(100, 'f') / std::string(100, 'g');
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "ipc_cm").native();
    const rt::Fd listener = must(listen_on_socket(path));
    EXPECT_TRUE(std::filesystem::is_socket(path));
    must(rt::block_on(connect_with_path(path, 30s)));
}

TEST(IpcPeerCheck, AdmitsOnlyThisProgramRunByRootOrTheConsoleUser) {
    constexpr std::uint32_t CONSOLE = 1000;
    const std::int32_t self = ::getpid();
    EXPECT_TRUE(is_authorized_peer(SERVICE_CHANNEL, {.uid = 0, .pid = self}, std::nullopt));
    EXPECT_TRUE(is_authorized_peer(SERVICE_CHANNEL, {.uid = CONSOLE, .pid = self}, CONSOLE));
    EXPECT_FALSE(is_authorized_peer(SERVICE_CHANNEL, {.uid = 1001, .pid = self}, CONSOLE));
    EXPECT_FALSE(is_authorized_peer(SERVICE_CHANNEL, {.pid = self}, std::nullopt));
    EXPECT_FALSE(is_authorized_peer(SERVICE_CHANNEL, {.uid = 0}, CONSOLE));
    EXPECT_FALSE(is_authorized_peer(SERVICE_CHANNEL, {.uid = 0, .pid = ::getppid()}, CONSOLE));
}

}  // namespace
}  // namespace kelvoran::ipc
