#pragma once
// The settings of a user who has learned a posture and finished the first-run guide, for tests
// that start the built program: it opens on its home page. Needs the posture library.
#include "posture/Baseline.h"
#include "system/Defaults.h"
#include "system/Store.h"

#include <QString>

namespace sv::test {

// Writes them into the settings file at `path`; `checking` off turns the checks off too.
inline void storeLearnedUser(const QString& path, bool checking = true) {
    Defaults d(path);
    Defaults::setShared(&d);
    Baseline b;
    b.eyeDistance = 60;
    b.learnedAt = 1.7e9;
    Store::setBaseline(b);
    Store::setGuideDone(true);
    if (!checking) Store::setEnabled(false);
    Defaults::setShared(nullptr);
}

}  // namespace sv::test
