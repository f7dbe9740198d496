// The exports that prepare the core and that belong to neither role.
#include <fcntl.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "ipc/channels.h"
#include "ipc/socket/socket_folder.h"
#include "native_ui/boundary.h"
#include "pavrinel.h"
#include "platform/desktop_session.h"
#include "platform/memory.h"
#include "prask/decode/decoder.h"
#include "rendezvous/probes/nat_type.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/store.h"

using kelvoran::native_ui::exact_text_of;
using kelvoran::native_ui::guarded;
using kelvoran::native_ui::json_result;
using kelvoran::native_ui::stored_text_of;
using kelvoran::native_ui::text_of;

namespace {

/// A socket's address has room for a short path only. A longer one goes through a descriptor of the folder, which
/// stays open for as long as the process may use the path.
Result<std::string> addressable(const std::filesystem::path& path) {
    if (path.native().size() < sizeof(sockaddr_un::sun_path)) return path.native();
    static const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return fail("cannot open the socket folder {}", path.parent_path().native());
    auto short_path = fmt::format("/proc/self/fd/{}/{}", folder, path.filename().native());
    if (short_path.size() >= sizeof(sockaddr_un::sun_path)) return fail("the socket name {} is too long", short_path);
    return short_path;
}

Result<nlohmann::json> socket_path_for(const std::string& name) {
    if (name.empty() || name.contains('/') || name.starts_with("ipc")) return fail("invalid socket name: {}", name);
    const auto folder = TRY(kelvoran::ipc::SocketFolder::prepare(kelvoran::ipc::MAIN_CHANNEL));
    auto path = TRY(addressable(folder.socket_path().parent_path() / name));
    return nlohmann::json{{"path", std::move(path)}};
}

}  // namespace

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
        const auto stored = [&]() -> Result<void> {
            const std::string named = TRY(stored_text_of(key, "The option's name"));
            const std::string text = TRY(stored_text_of(value, "The option's value"));
            return vadro_common::config::Config::set_option(named, text);
        }();
        return json_result(stored ? Result<kelvoran::Json>(kelvoran::Json::object()) : fail(stored.error()));
    });
}

char* zq_socket_path(const char* name) {
    return guarded([&] {
        // Made valid, two names would lead to one socket.
        const auto named = exact_text_of(name, "The socket name", "it names no socket");
        return json_result(named ? socket_path_for(*named) : fail(named.error()));
    });
}

void zq_string_free(char* text) {
    std::free(text);
}

char* zq_check_desktop_session() {
    return guarded([] {
        const auto reached = platform::reach_desktop_session();
        return json_result(reached ? Result<kelvoran::Json>(kelvoran::Json::object()) : fail(reached.error()));
    });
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
