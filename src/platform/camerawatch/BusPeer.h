#pragma once
// The process behind a caller's unique name on the session bus, asked of the bus on the
// application's own connection: the camera-log helper, which sees the portal's callers, sends
// nothing on the bus.
#include <QObject>
#include <QString>
#include <functional>

namespace sv::platform {

// A unique bus name as the bus gives them (":1.42"); anything else is not asked about.
bool isUniqueBusName(const QString& name);

// Calls done on the main thread with the caller's process id, 0 when the bus does not know it
// (the caller has gone, or no bus); never after context is destroyed.
void askBusPeerPid(const QString& sender, QObject* context, std::function<void(long long)> done);

}  // namespace sv::platform
