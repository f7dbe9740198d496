// Launching the application while it runs brings the running one back instead of starting a second host.
#pragma once

#include <QLocalServer>

#include <functional>

namespace app {

class SingleInstance {
public:
    /// True if a running instance has agreed to show itself.
    static bool reopenRunningInstance();

    /// Becomes the running instance.
    explicit SingleInstance(std::function<void()> onReopen);

    /// Lets the next launch become the running instance. Any thread may call it.
    void release() const;

private:
    const QString path_;
    QLocalServer server_;
};

}  // namespace app
