// The statuses of the codec and conversion libraries, as errors.
#pragma once

#include <source_location>

#include "rt/prelude.h"

namespace prask {

/// "errcode=", the status, and the place of the failing call.
Error errcode(int status, std::source_location where = std::source_location::current());

/// Success for a status of 0, else its `errcode`.
Result<> check_status(int status, std::source_location where = std::source_location::current());

}  // namespace prask
