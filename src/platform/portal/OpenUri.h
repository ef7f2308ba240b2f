#pragma once
// Opens a web address in the user's default browser through the desktop portal. The privacy
// lock forbids starting processes, so no opener program is ever run: the portal's service
// (outside this process) starts the browser.
#include <QDBusConnection>
#include <QUrl>
#include <functional>

namespace sv::platform {

// Asks org.freedesktop.portal.Desktop's OpenURI to open url. done (optional) gets whether the
// portal accepted the request; it runs on the calling thread's event loop.
void openUri(const QUrl& url, std::function<void(bool)> done = nullptr);
void openUri(const QDBusConnection& bus, const QUrl& url, std::function<void(bool)> done);

}  // namespace sv::platform
