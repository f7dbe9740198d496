// The connection manager as the native interface sees it: JSON events out, the `zq_cm_` actions in.
#pragma once

namespace kelvoran::native_ui::cm {

/// Starts serving the connection manager's channel in the background, and returns at once. Later calls do nothing.
/// If the channel cannot be served, the interface is asked to quit.
void start();

}  // namespace kelvoran::native_ui::cm
