#include "client/screenshot.h"

#include "rt/guarded.h"

namespace kelvoran::client::screenshot {
namespace {

rt::Guarded<std::optional<Bytes>>& store() {
    static auto& last = *new rt::Guarded<std::optional<Bytes>>();
    return last;
}

}  // namespace

void set_screenshot(Bytes png) {
    store().replace(std::move(png));
}

std::optional<Bytes> last_screenshot() {
    return store().copy();
}

}  // namespace kelvoran::client::screenshot
