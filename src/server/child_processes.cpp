#include "server/child_processes.h"

#include "rt/prelude.h"

namespace kelvoran::server {

void reap_when_done(platform::ChildProcess child) {
    rt::spawn([child]() -> Task<> {
        while (!child.has_exited()) co_await rt::sleep(100ms);
    });
}

}  // namespace kelvoran::server
