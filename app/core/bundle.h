// What is installed beside the executable, and what the interface remembers for its user.
#pragma once

#include <QString>

namespace app {

namespace Bundle {

/// A value of Resources/Info.ini, trimmed; empty when absent.
QString info(const QString& key);

/// The path of a named image.
QString image(const QString& name);

}  // namespace Bundle

namespace UserDefaults {

/// Whether a caller without the password may be let in by a click.
bool clickApproval();
void setClickApproval(bool on);

/// The address last used to sign in.
QString email();
void setEmail(const QString& address);

}  // namespace UserDefaults

}  // namespace app
