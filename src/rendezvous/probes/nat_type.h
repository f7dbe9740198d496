// Finds out whether the NAT in front of this device can be punched: whether it gives one local port the same public
// port whatever the destination.
#pragma once

#include <cstdint>

#include "rt/prelude.h"
#include "vadro_common/rendezvous.h"

namespace kelvoran::rendezvous {

/// Starts the test, unless one is running, and the IPv6 test with it. It tries until the settings hold a type.
void test_nat_type();

/// A stored number may be anything.
inline vadro::NatType nat_type_of(std::int32_t stored) {
    return vadro::NatType_IsValid(stored) ? static_cast<vadro::NatType>(stored) : vadro::UNKNOWN_NAT;
}

}  // namespace kelvoran::rendezvous
