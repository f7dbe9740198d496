// Guards to hold across a change of the settings. When released they restart whatever the change concerns.
#pragma once

#include <string>
#include <vector>

#include "ipc/main_channel/host_hooks.h"

namespace kelvoran::ipc {

/// Restarts the rendezvous side or the audio service, or switches the voice-call microphone. `hooks` must outlive it.
class [[nodiscard]] CheckIfRestart {
public:
    explicit CheckIfRestart(const HostHooks& hooks) : hooks_(hooks) {}
    CheckIfRestart(const CheckIfRestart&) = delete;
    CheckIfRestart& operator=(const CheckIfRestart&) = delete;
    ~CheckIfRestart();

private:
    struct Settings {
        std::vector<std::string> rendezvous;
        std::string allow_insecure_tls_fallback;
        std::string audio_input;
        std::string voice_call_input;

        static Settings current();
    };

    const HostHooks& hooks_;
    const Settings before_ = Settings::current();
};

/// Starts the NAT-type test when direct UDP became possible or impossible. `hooks` must outlive it.
class [[nodiscard]] CheckTestNatType {
public:
    explicit CheckTestNatType(const HostHooks& hooks);
    CheckTestNatType(const CheckTestNatType&) = delete;
    CheckTestNatType& operator=(const CheckTestNatType&) = delete;
    ~CheckTestNatType();

private:
    const HostHooks& hooks_;
    const bool was_direct_;
};

}  // namespace kelvoran::ipc
