// The exports that prepare the core and that belong to neither role.
#include <cstdlib>

#include "native_ui/boundary.h"
#include "pavrinel.h"
#include "platform/memory.h"
#include "prask/decode/decoder.h"
#include "rendezvous/probes/nat_type.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/store.h"

using kelvoran::native_ui::guarded;
using kelvoran::native_ui::text_of;

// The core keeps its files in a folder that it derives from the application's name, so it has no use for this one.
void zq_init(const char* /*folder*/) {
    guarded([] {
        platform::return_freed_memory_promptly();
        vadro_common::config::store();
        prask::Decoder::set_vt_decoding(true);
        kelvoran::rendezvous::test_nat_type();
    });
}

void zq_set_option(const char* key, const char* value) {
    guarded([&] { vadro_common::config::Config::set_option(text_of(key), text_of(value)); });
}

void zq_string_free(char* text) {
    std::free(text);
}
