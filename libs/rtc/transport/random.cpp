#include "rtc/transport/random.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace rtc {

void fill_random(void* to, size_t size) {
    if (RAND_bytes(static_cast<unsigned char*>(to), static_cast<int>(size)) != 1) std::abort();
}

}  // namespace rtc
