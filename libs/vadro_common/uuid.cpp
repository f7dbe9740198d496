#include "vadro_common/uuid.h"

#include "rt/text.h"
#include "vadro_common/crypto.h"

namespace vadro_common {
namespace {

constexpr std::size_t UUID_SIZE = 16;

}  // namespace

std::string uuid_from(ByteView random_bytes) {
    Bytes bits(random_bytes.substr(0, UUID_SIZE));
    bits.at(6) = static_cast<char>((bits.at(6) & 0x0f) | 0x40);  // version 4
    bits.at(8) = static_cast<char>((bits.at(8) & 0x3f) | 0x80);  // the standard variant

    std::string text = rt::to_hex(bits);
    for (const std::size_t position : {8, 13, 18, 23}) text.insert(position, "-");
    return text;
}

std::string random_uuid() {
    return uuid_from(crypto::random_bytes(UUID_SIZE));
}

}  // namespace vadro_common
