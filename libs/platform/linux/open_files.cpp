#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "rt/error.h"
#include "rt/log.h"

namespace platform {
namespace {

std::size_t limit_of(const rlimit& limits) {
    return limits.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limits.rlim_cur);
}

}  // namespace

std::size_t raise_open_files_limit() {
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return 0;
    const std::size_t inherited = limit_of(limits);
    if (limits.rlim_cur == limits.rlim_max) return inherited;
    limits.rlim_cur = limits.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0) {
        LOG_WARN("Could not raise the limit on open files from {}: {}", inherited, rt::os_error());
        return inherited;
    }
    LOG_INFO("Raised the limit on open files from {} to {}", inherited, limit_of(limits));
    return limit_of(limits);
}

OpenFiles open_files() {
    rlimit limits{};
    const std::size_t limit = getrlimit(RLIMIT_NOFILE, &limits) == 0 ? limit_of(limits) : 0;
    const int probe = ::open("/", O_PATH | O_CLOEXEC);
    if (probe < 0) return {.lowest_free = limit, .limit = limit};
    ::close(probe);
    return {.lowest_free = static_cast<std::size_t>(probe), .limit = limit};
}

}  // namespace platform
