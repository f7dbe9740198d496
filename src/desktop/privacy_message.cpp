#include "desktop/privacy_message.h"

namespace kelvoran::desktop {

vadro::Message make_privacy_mode_msg(vadro::BackNotification::PrivacyModeState state, std::string impl_key,
                                     std::string details) {
    vadro::Message message;
    auto& notification = *message.mutable_misc()->mutable_back_notification();
    notification.set_privacy_mode_state(state);
    notification.set_impl_key(std::move(impl_key));
    notification.set_details(std::move(details));
    return message;
}

}  // namespace kelvoran::desktop
