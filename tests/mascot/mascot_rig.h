#pragma once
// Virtual time in Seoul, a fresh settings store and the mascot's sources over it.
#include "focus/FocusCenter.h"
#include "mascot/Pomiro.h"
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "worklife/WorkLife.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <memory>

namespace sv::test {

// Unix seconds of a local time in Seoul on 2026-03-02 plus `days`.
inline double seoul(int h, int m = 0, int s = 0, int days = 0) {
    return double(
        QDateTime(QDate(2026, 3, 2).addDays(days), QTime(h, m, s), QTimeZone("Asia/Seoul"))
            .toSecsSinceEpoch());
}

class MascotRig : public ::testing::Test {
protected:
    MascotRig() : time(seoul(9)) {}

    void at(double t) { time.clock.set(t); }
    // n posture checks of one kind stamped now.
    void add(PostureEntry::Kind k, int n, std::vector<IssueKind> issues = {}) {
        for (int i = 0; i < n; ++i) log->record(k, issues, std::nullopt);
    }
    std::unique_ptr<Pomiro> make() {
        return std::make_unique<Pomiro>(store.defaults(), *log, *work, *focus);
    }

    VirtualTime time;
    TempStore store;
    std::unique_ptr<PostureLog> log = std::make_unique<PostureLog>(store.defaults());
    std::unique_ptr<WorkLife> work = std::make_unique<WorkLife>(store.defaults());
    std::unique_ptr<focus::FocusCenter> focus =
        std::make_unique<focus::FocusCenter>(store.defaults());
};

}  // namespace sv::test
