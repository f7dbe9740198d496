// The password that the host draws itself and shows in its window. It lives in memory only.
#pragma once

#include "vadro_common/config/store/settings_store.h"

namespace vadro_common::config {

class OneTimePassword {
public:
    explicit OneTimePassword(const SettingsStore& settings)
        : settings_(settings), password_([this] { return draw(); }) {}

    std::string get() const { return password_.copy(); }
    void renew();

private:
    std::string draw() const;

    const SettingsStore& settings_;
    Cached<std::string> password_;
};

}  // namespace vadro_common::config
