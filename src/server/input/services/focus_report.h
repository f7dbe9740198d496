// The "focus_report" service: what kind of element has the keyboard focus, and where the caret and the window are.
#pragma once

#include "base/message.h"
#include "platform/focus.h"

namespace kelvoran::server::focus_service {

/// Whatever can't be found out makes the report smaller; it never fails.
vadro::FocusReport build_report(platform::Focus& focus);

}  // namespace kelvoran::server::focus_service
