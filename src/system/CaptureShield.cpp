/*
 * Counts attached previews per window and records the requested sharing type on the window as a
 * dynamic property. attach and detach adjust the count, and apply re-reads the setting for windows
 * already counted. The map has no lock, so calls belong on the GUI thread.
 */
#include "system/CaptureShield.h"

#include "system/Store.h"

#include <QGuiApplication>
#include <QWindow>
#include <unordered_map>

namespace sv::CaptureShield {

namespace {

constexpr const char* kSharingProperty = "sv.sharingType";

struct Entry {
    int count = 0;
    QMetaObject::Connection gone;
};

// Keyed by identity only; the entry goes with its window, so a later window at the same
// address starts without a count.
std::unordered_map<const QWindow*, Entry>& counts() {
    static std::unordered_map<const QWindow*, Entry> map;
    return map;
}

void setSharing(QWindow* window, SharingType type) {
    // No X11 or Wayland request exists for this; the window only remembers what was asked.
    window->setProperty(kSharingProperty, int(type));
}

void forget(const QWindow* window) {
    auto it = counts().find(window);
    if (it == counts().end()) return;
    // Otherwise a window attached again after reaching zero would gather a second destroyed
    // connection.
    QObject::disconnect(it->second.gone);
    counts().erase(it);
}

}  // namespace

void attach(QWindow* window) {
    if (!window) return;
    auto [it, added] = counts().try_emplace(window);
    // Connects once per entry; the lambda uses the pointer purely as a key, as the QWindow part is
    // already destroyed by then.
    if (added)
        it->second.gone =
            QObject::connect(window, &QObject::destroyed, [window] { counts().erase(window); });
    ++it->second.count;
    if (Store::hideCameraFromCapture()) setSharing(window, SharingType::None);
}

void detach(QWindow* window) {
    if (!window) return;
    auto it = counts().find(window);
    // A missing entry counts as 1, giving 0 left like a last detach; a count of 2 leaves 1 and the
    // sharing type stays.
    const int left = (it == counts().end() ? 1 : it->second.count) - 1;
    if (left < 1) {
        forget(window);
        setSharing(window, SharingType::ReadOnly);
    } else {
        it->second.count = left;
    }
}

void apply() {
    const SharingType type =
        Store::hideCameraFromCapture() ? SharingType::None : SharingType::ReadOnly;
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (counts().count(window)) setSharing(window, type);
    }
}

SharingType sharingType(const QWindow* window) {
    const QVariant v = window ? window->property(kSharingProperty) : QVariant();
    // An unset property's toInt() is 0, the value of None, so isValid() must be checked too.
    return v.isValid() && v.toInt() == int(SharingType::None) ? SharingType::None
                                                              : SharingType::ReadOnly;
}

int count(const QWindow* window) {
    auto it = counts().find(window);
    return it == counts().end() ? 0 : it->second.count;
}

bool effective() { return false; }

}  // namespace sv::CaptureShield
