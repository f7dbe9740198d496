// Version-4 UUIDs, in their hyphenated lower-case form.
#pragma once

#include <string>

#include "rt/prelude.h"

namespace vadro_common {

/// From the first 16 of `random_bytes`.
std::string uuid_from(ByteView random_bytes);

std::string random_uuid();

}  // namespace vadro_common
