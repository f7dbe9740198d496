#include "server/descriptor_reserve.h"

#include "rt/log_throttle.h"

namespace kelvoran::server {

Result<> check_room_for_peer(std::string_view what) {
    const platform::OpenFiles files = platform::open_files();
    if (DescriptorReserve::has_room(files)) return ok();
    static rt::LogThrottle throttle(60s);
    if (const auto count = throttle.due()) {
        LOG_WARN(
            "Refusing connections, terminals and tunnels: the last {} of the {} files that the host may open are "
            "kept for its own links{}",
            DescriptorReserve::kept(files.limit), files.limit, rt::LogThrottle::suffix(*count));
    }
    return fail("too few open files left for another {}", what);
}

}  // namespace kelvoran::server
