/*
 * Trims the malloc heap from a zero-delay timer, one trim per burst of requests.
 */
#include "system/Memory.h"

#include <malloc.h>
#include <QObject>
#include <QTimer>

namespace sv {

void giveBackFreedMemorySoon() {
    static bool queued = false;
    if (queued) return;
    queued = true;
    QTimer::singleShot(0, [] {
        // Cleared when the timer fires, so later requests can queue another.
        queued = false;
        malloc_trim(0);
    });
}

void giveBackWhenGone(QObject* leaving) {
    if (leaving) QObject::connect(leaving, &QObject::destroyed, [] { giveBackFreedMemorySoon(); });
}

}  // namespace sv
