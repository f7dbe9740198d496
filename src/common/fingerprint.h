// A public key in the form that people compare by eye.
#pragma once

#include <string>

#include "rt/prelude.h"

namespace kelvoran {

/// Lower-case hexadecimal digits in groups of four: "01ab 00ff 10".
std::string pk_to_fingerprint(ByteView public_key);

}  // namespace kelvoran
