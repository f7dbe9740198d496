#include "ipc/requests.h"

#include <gtest/gtest.h>

#include <thread>

#include "ipc/listener.h"
#include "support/temp_config.h"

namespace kelvoran::ipc {
namespace {

using vadro_common::config::Config;

/// Answers with the options as they were, while the user changes one.
Task<> answer_late(Listener& listener) {
    auto connection = co_await listener.accept();
    if (connection) LOG_IF_FAILED(co_await connection->next());
    const Data answer = Data::Options{Config::get_options()};
    Config::set_option("max-fps", "17");
    if (connection) LOG_IF_FAILED(co_await connection->send(answer));
}

TEST(Requests, AskingTheHostInThisProcessUndoesNoChange) {
    const support::TempConfig config;
    auto listener = rt::block_on(new_listener(MAIN_CHANNEL));
    ASSERT_TRUE(listener);

    std::jthread asker([] { rt::block_on(get_options()); });
    rt::block_on(answer_late(*listener));
    asker.join();
    EXPECT_EQ(Config::get_option("max-fps"), "17");
}

}  // namespace
}  // namespace kelvoran::ipc
