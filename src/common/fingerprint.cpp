#include "common/fingerprint.h"

#include "rt/text.h"

namespace kelvoran {

std::string pk_to_fingerprint(ByteView public_key) {
    constexpr std::size_t GROUP_BYTES = 2;
    std::string fingerprint;
    for (std::size_t at = 0; at < public_key.size(); at += GROUP_BYTES) {
        if (at > 0) fingerprint += ' ';
        fingerprint += rt::to_hex(public_key.substr(at, GROUP_BYTES));
    }
    return fingerprint;
}

}  // namespace kelvoran
