#pragma once
// What the consult's views need of neighbours that the install wires: the stretch library
// (looked up by id, started as one coaching session) and the daily sitting records.
#include "ui/figure/Pose.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace sv::consult {

// One exercise as the consult shows it.
struct StretchCard {
    QString id;
    QString name;
    Stage stage = Stage::front;
    std::vector<Focus> focus;  // the highlights of its right side
    bool sides = false;        // done on each side in turn
    Motion motion;
    int shownSeconds = 0;  // one side
};

struct Kit {
    // The stretch of the library with this id; none when the library has no such stretch.
    std::function<std::optional<StretchCard>(const QString& id)> findStretch;
    // Starts one coaching session over these stretches (ids the library knows, in order).
    std::function<void(const QStringList& ids)> startStretches;
    // The minutes seated on each stored sitting day, in stored order.
    std::function<std::vector<double>()> seatedMinutes;

    std::optional<StretchCard> find(const QString& id) const {
        return findStretch ? findStretch(id) : std::nullopt;
    }
    // The known stretches of a list of ids, in order, unknown ids skipped.
    std::vector<StretchCard> resolve(const QStringList& ids) const {
        std::vector<StretchCard> out;
        for (const QString& id : ids)
            if (auto s = find(id)) out.push_back(*s);
        return out;
    }
    void start(const QStringList& ids) const {
        QStringList known;
        for (const StretchCard& s : resolve(ids)) known << s.id;
        if (startStretches) startStretches(known);
    }
};

}  // namespace sv::consult
