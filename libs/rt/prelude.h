// The words that every part of the core uses, brought into the global namespace so that they need no prefix.
#pragma once

#include "rt/address.h"
#include "rt/bytes.h"
#include "rt/clock.h"
#include "rt/error.h"
#include "rt/log.h"
#include "rt/task.h"

namespace asio = boost::asio;

using namespace std::chrono_literals;

using rt::Bytes;
using rt::ByteView;
using rt::Clock;
using rt::Duration;
using rt::Error;
using rt::fail;
using rt::Instant;
using rt::IpAddr;
using rt::ok;
using rt::Result;
using rt::SocketAddr;
using rt::Task;

/// Makes one visitor for `std::visit` out of several lambdas.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
