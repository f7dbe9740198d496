#include "trusted_devices/authority.h"

#include "rt/blocking.h"
#include "trusted_devices/policy.h"

namespace kelvoran::trusted_devices::authority {
namespace {

bool is_named(const Grant& grant, const std::vector<GrantId>& ids) {
    return std::ranges::count(ids, grant.id) > 0;
}

}  // namespace

Result<Response> serve(const Request& request, std::int64_t now_ms) {
    const auto storage = GrantsStorage::lock();
    if (std::holds_alternative<Clear>(request)) {
        TRY(storage.revoke_all());
        return Done{};
    }

    const Snapshot snapshot = Snapshot::take();
    Grants grants = TRY(storage.read_current(snapshot, now_ms));
    if (const auto* remove = std::get_if<Remove>(&request)) {
        std::erase_if(grants.records, [&](const Grant& grant) { return is_named(grant, remove->ids); });
    } else if (const auto* renew = std::get_if<Renew>(&request)) {
        for (Grant& grant : grants.records) {
            if (is_named(grant, renew->ids)) grant.expires_at = policy::expiry(snapshot.expiration_days, now_ms);
        }
    } else {
        return Devices{grants.records_as_json()};
    }
    TRY(storage.write(grants));
    return Done{};
}

Task<Result<Response>> request(Request request) {
    co_return co_await rt::blocking([&] { return serve(request, rt::unix_millis()); });
}

}  // namespace kelvoran::trusted_devices::authority
