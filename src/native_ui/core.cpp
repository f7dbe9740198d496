// The exports that prepare the core and that belong to neither role.
#include <algorithm>
#include <cstdlib>

#include "common/json.h"
#include "native_ui/boundary.h"
#include "pavrinel.h"
#include "platform/memory.h"
#include "prask/decode/decoder.h"
#include "rendezvous/probes/nat_type.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/store.h"

using kelvoran::native_ui::guarded;
using kelvoran::native_ui::json_result;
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

char* zq_set_option(const char* key, const char* value) {
    return guarded([&] {
        const auto stored = vadro_common::config::Config::set_option(text_of(key), text_of(value));
        return json_result(stored ? Result<kelvoran::Json>(kelvoran::Json::object()) : fail(stored.error()));
    });
}

void zq_string_free(char* text) {
    std::free(text);
}

void zq_log(int32_t level, const char* module, const char* text) {
    using rt::log::Level;
    // A number beyond the levels is taken as the nearest one: a line is better written than lost.
    const auto checked =
        static_cast<Level>(std::clamp(level, static_cast<int32_t>(Level::Error), static_cast<int32_t>(Level::Trace)));
    guarded([&] {
        const auto named = text_of(module);
        if (rt::log::enabled_in(checked, named)) rt::log::write_in(checked, named, text_of(text));
    });
}
