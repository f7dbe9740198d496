#include "vadro_common/config/store.h"

#include <atomic>
#include <cstdlib>

#include "platform/paths.h"
#include "rt/text.h"
#include "vadro_common/built_in.h"
#include "vadro_common/config/format/record_file.h"

namespace vadro_common::config {
namespace {

constinit std::atomic<Store*> current = nullptr;

std::string app_name_from_environment() {
    const char* variable = std::getenv("PAVRINEL_APP_NAME");
    const std::string_view name = rt::trim(variable ? variable : "");
    return std::string(name.empty() ? "Pavrinel" : name);
}

std::unique_ptr<Store> store_of_this_user() {
    Presets presets = Presets::load(platform::resources_dir() / "custom.txt", built_in::CUSTOM_CLIENT_KEY);
    Folder folder =
        Folder::of_application(platform::config_dir(), presets.app_name.value_or(app_name_from_environment()));
    // They may hold secrets, such as the hash of a password that has been changed since.
    remove_abandoned_copies(folder);
    return std::make_unique<Store>(std::move(folder), std::move(presets));
}

}  // namespace

Store& store() {
    if (Store* known = current.load(std::memory_order_acquire)) return *known;
    static Store& first = replace_store(store_of_this_user());
    return first;
}

Store& replace_store(std::unique_ptr<Store> replacement) {
    static constinit std::mutex mutex;
    static auto& all = *new std::vector<std::unique_ptr<Store>>;
    const std::scoped_lock lock(mutex);
    Store& kept = *all.emplace_back(std::move(replacement));
    current.store(&kept, std::memory_order_release);
    return kept;
}

}  // namespace vadro_common::config
