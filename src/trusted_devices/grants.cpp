#include "trusted_devices/grants.h"

#include "rt/text.h"
#include "trusted_devices/policy.h"
#include "vadro_common/config/format/schema.h"
#include "vadro_common/config/password_security.h"

namespace vadro_common::config {

using kelvoran::trusted_devices::Device;
using kelvoran::trusted_devices::Grant;
using kelvoran::trusted_devices::Grants;

template <>
struct Schema<Device> {
    static constexpr auto NAME = "Device";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"id", &Device::id, Required},
        Field{"name", &Device::name},
        Field{"platform", &Device::platform},
    };
};

template <>
struct Schema<Grant> {
    static constexpr auto NAME = "Grant";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"id", &Grant::id, Required},
        Field{"device", &Grant::device, Required},
        Field{"created_at", &Grant::created_at, Required},
        Field{"expires_at", &Grant::expires_at, Required},
    };
};

template <>
struct Schema<Grants> {
    static constexpr auto NAME = "Grants";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"scope", &Grants::scope, Required},
        Field{"generation", &Grants::generation, Required},
        Field{"records", &Grants::records, Required},
    };
};

}  // namespace vadro_common::config

namespace kelvoran::trusted_devices {
namespace {

namespace crypto = vadro_common::crypto;
namespace store = vadro_common::config;
using store::Config;
using store::Config2;

/// Each part goes in with its length, so that no two lists of parts give the same digest.
Digest digest_of(std::initializer_list<ByteView> parts) {
    Bytes all;
    for (const ByteView part : parts) {
        rt::append_be<std::uint64_t>(all, part.size());
        all += part;
    }
    return crypto::sha256(all);
}

}  // namespace

bool same_digest(const Digest& a, const Digest& b) {
    return crypto::constant_time_equal(crypto::view(a), crypto::view(b));
}

std::string Device::kept_id(std::string_view id) {
    return std::string(rt::cut_utf8(id, LONGEST_ID));
}

Device Device::kept() const {
    return {.id = kept_id(id),
            .name = std::string(rt::cut_utf8(name, LONGEST_NAME)),
            .platform = std::string(rt::cut_utf8(platform, LONGEST_PLATFORM))};
}

void Grants::revoke(const Digest& new_scope) {
    *this = {.scope = new_scope, .generation = crypto::random<Digest>()};
}

bool Grants::holds(const Digest& grant_id, std::string_view device_id) const {
    return std::ranges::any_of(
        records, [&](const Grant& grant) { return same_digest(grant.id, grant_id) && grant.device.id == device_id; });
}

void Grants::add(Grant grant) {
    grant.device = grant.device.kept();
    std::erase_if(records, [&](const Grant& earlier) { return earlier.device.id == grant.device.id; });
    while (records.size() >= MOST_RECORDS) records.erase(std::ranges::min_element(records, {}, &Grant::created_at));
    records.push_back(std::move(grant));
}

std::string Grants::records_as_json() const {
    return store::write_json(store::encode(records));
}

Snapshot Snapshot::take() {
    const auto days = rt::parse<std::uint32_t>(Config::get_option(store::keys::TRUSTED_DEVICE_EXPIRATION_DAYS));
    Snapshot snapshot{.expiration_days = days.value_or(policy::DEFAULT_EXPIRATION_DAYS),
                      .enabled = Config::get_bool_option(store::keys::ENABLE_TRUSTED_DEVICES),
                      .second_factor = Config::get_option(store::keys::TWO_FACTOR)};
    // The hash rather than its storage, which changes even when the same password is set again.
    const Digest password = Config::get_permanent_password_h1("").value_or(Digest{});
    snapshot.scope =
        digest_of({Config::get_id(), crypto::view(password), snapshot.second_factor, snapshot.enabled ? "Y" : "N"});
    return snapshot;
}

GrantsStorage GrantsStorage::lock() {
    static constinit std::mutex mutex;
    return GrantsStorage(mutex);
}

Result<GrantsStorage::Opened> GrantsStorage::open() const {
    const store::TrustedDeviceStores stores = TRY(Config2::get_trusted_device_stores());
    if (stores.grants.empty()) return Opened{};
    const store::Opened opened = vadro_common::password_security::sealer().decrypt_vec_or_original(stores.grants);
    if (!opened.decrypted) return fail("Could not decrypt trusted-device grants");
    Result<Grants> grants = store::decode<Grants>(store::parse_json(opened.value).value_or(store::Document()));
    if (!grants) return fail("Invalid stored trusted-device grants");
    return Opened{.grants = *std::move(grants), .under_former_key = opened.should_store};
}

Result<Grants> GrantsStorage::read() const {
    return TRY(open()).grants;
}

Result<void> GrantsStorage::write(const Grants& grants) const {
    const std::string json = store::write_json(store::encode(grants));
    return Config2::set_trusted_devices_v2(vadro_common::password_security::sealer().seal_to_text(json));
}

Result<Grants> GrantsStorage::read_current(const Snapshot& snapshot, std::int64_t now_ms) const {
    auto [grants, under_former_key] = TRY(open());
    const bool out_of_scope = !grants.scope || !same_digest(*grants.scope, snapshot.scope);
    if (out_of_scope) grants.revoke(snapshot.scope);
    const bool expired = policy::update_expiration(grants, snapshot.expiration_days, now_ms);
    if (expired || out_of_scope || under_former_key) TRY(write(grants));
    return grants;
}

Result<void> GrantsStorage::carry_over(const Digest& from, const Digest& to) const {
    Grants grants = TRY(read());
    if (!grants.scope || !same_digest(*grants.scope, from)) return ok();
    grants.scope = to;
    return write(grants);
}

Result<void> GrantsStorage::revoke_all() const {
    Grants grants;
    grants.revoke(Snapshot::take().scope);
    return write(grants);
}

}  // namespace kelvoran::trusted_devices
