// What is told of a failure, which may be that memory has run out: this test's allocator refuses while it is asked to.
#include <gmock/gmock.h>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "rt/exceptions.h"
#include "rt/log.h"

namespace {

thread_local bool refusing = false;

}  // namespace

void* operator new(std::size_t size) {
    if (refusing) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

// Every other form of the plain ones, so that each block is given back as it was taken.
void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

using rt::log::Level;
using testing::EndsWith;
using testing::HasSubstr;

/// Whether the heap refuses now. A build whose heap gives memory all the same, where this program's `operator new` is
/// not the one in use, would pass the tests here without proving anything. The call goes through a pointer, so that it
/// reaches the `operator new` that the rest of the program calls rather than the one above, and so that the compiler,
/// which may leave out an allocation that is freed at once as if it had succeeded, must make it.
bool heap_refuses() {
    void* (*volatile take)(std::size_t) = ::operator new;
    try {
        ::operator delete(take(1));
        return false;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

/// What `tell` writes to the log while no memory can be had.
std::string told_without_memory(const auto& tell) {
    // Once and for all, as at the first line of a process.
    EXPECT_TRUE(rt::log::enabled(Level::Warn, __FILE__));
    testing::internal::CaptureStderr();
    refusing = true;
    const bool refused = heap_refuses();
    bool took_memory = false;
    try {
        tell();
    } catch (const std::bad_alloc&) {
        took_memory = true;
    }
    refusing = false;
    EXPECT_TRUE(refused) << "the heap gave memory while it was asked to refuse";
    EXPECT_FALSE(took_memory);
    return testing::internal::GetCapturedStderr();
}

TEST(Log, ALineOfFewerThanAThousandCharactersNeedsNoMemory) {
    const std::string long_message(900, 'x');
    bool enabled = false;
    const auto written = told_without_memory([&] {
        enabled = rt::log::enabled(Level::Warn, "../src/server/connection/connection.cpp");
        rt::log::write(Level::Warn, "../src/server/connection/connection.cpp", "#7 Connection closed:\tOut of\nmemory");
        rt::log::write(Level::Info, "../libs/rt/log.cpp", long_message);
        rt::log::write_unfailing(Level::Warn, "../src/client/interface.cpp", "#{} {}: {}", 7, "The end", long_message);
    });
    EXPECT_TRUE(enabled);
    EXPECT_THAT(written, HasSubstr("WARN  libkelvoran::server::connection::connection] #7 Connection closed:\tOut of\n"
                                   "    memory\n"));
    EXPECT_THAT(written, HasSubstr("INFO  rt::log] " + long_message + "\n"));
    // Cut short at 512 characters.
    EXPECT_THAT(written,
                EndsWith("WARN  libkelvoran::client::interface] #7 The end: " + long_message.substr(0, 500) + "\n"));
}

TEST(Exceptions, AFailureIsToldWithoutMemoryAndACancellationIsToldApart) {
    const auto out_of_memory = std::make_exception_ptr(std::bad_alloc());
    const auto other =
        std::make_exception_ptr(std::runtime_error("a failure whose words are too long to hold in place"));
    const auto unknown = std::make_exception_ptr(7);
    EXPECT_EQ(rt::describe(out_of_memory), "Out of memory");
    EXPECT_EQ(rt::describe(other), "a failure whose words are too long to hold in place");
    EXPECT_EQ(rt::describe(unknown), "Unknown failure");
    std::string described[3];
    told_without_memory([&] {
        described[0] = rt::describe(out_of_memory);
        described[1] = rt::describe(other);
        described[2] = rt::describe(unknown);
    });
    EXPECT_THAT(described, testing::ElementsAre("Out of memory", "Out of memory", "Unknown failure"));

    const auto cancelled = std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
    EXPECT_TRUE(rt::is_cancellation(cancelled));
    EXPECT_FALSE(rt::is_cancellation(std::make_exception_ptr(boost::system::system_error(boost::asio::error::eof))));
    EXPECT_FALSE(rt::is_cancellation(out_of_memory));
}

}  // namespace
