// Everything that one device keeps in its configuration folder. A test makes a store of its own; the program reaches
// the process-wide one through `Config` and the other records.
#pragma once

#include <memory>

#include "vadro_common/config/store/one_time_password.h"
#include "vadro_common/config/store/peer_store.h"
#include "vadro_common/config/store/settings_store.h"

namespace vadro_common::config {

/// Making one touches no file: each record is loaded when it is first used.
struct Store {
    explicit Store(Folder where, Presets custom_client = {}, Machine machine = {})
        : folder(std::move(where)), presets(std::move(custom_client)), identity(folder, presets, std::move(machine)) {}

    const Folder folder;
    const Presets presets;
    IdentityStore identity;
    SettingsStore settings{folder, presets, identity};
    OneTimePassword one_time_password{settings};
    LocalStore local{folder, presets.local};
    StatusStore status{folder};
    DisplayDefaults display_defaults{folder, presets.display};
    PeerStore peers{folder, identity, display_defaults};
};

/// The process-wide store. The first call settles the application name (the custom client's, else PAVRINEL_APP_NAME,
/// else "Pavrinel") and the presets, and with them the folder.
Store& store();

/// Makes another store the process-wide one. None is ever destroyed, since a thread may still be using it.
Store& replace_store(std::unique_ptr<Store> replacement);

}  // namespace vadro_common::config
