#pragma once
// One banner: a picture, a tint, an optional title and detail, and the moment it was made
// (the countdown and the character's animations count from it).
#include "character/PillEyes.h"
#include "posture/Issues.h"

#include <QColor>
#include <QString>
#include <optional>

namespace sv {

struct PillArt {
    enum class Kind { symbol, fix, buddy, say, countdown, breathe };
    Kind kind = Kind::symbol;
    QString symbolName;         // symbol
    IssueKind issue{};          // fix
    Mood mood = Mood::looking;  // buddy, say
    int seconds = 0;            // countdown, breathe

    static PillArt symbol(QString name) {
        PillArt a;
        a.kind = Kind::symbol;
        a.symbolName = std::move(name);
        return a;
    }
    static PillArt fix(IssueKind k) {
        PillArt a;
        a.kind = Kind::fix;
        a.issue = k;
        return a;
    }
    static PillArt buddy(Mood m) {
        PillArt a;
        a.kind = Kind::buddy;
        a.mood = m;
        return a;
    }
    static PillArt say(Mood m) {
        PillArt a;
        a.kind = Kind::say;
        a.mood = m;
        return a;
    }
    static PillArt countdown(int s) {
        PillArt a;
        a.kind = Kind::countdown;
        a.seconds = s;
        return a;
    }
    static PillArt breathe(int s) {
        PillArt a;
        a.kind = Kind::breathe;
        a.seconds = s;
        return a;
    }

    // Equal when case and payload are equal.
    bool operator==(const PillArt& o) const;
};

struct Pill {
    using Art = PillArt;

    Pill(QString symbol, QColor tint, QString title, std::optional<QString> detail = std::nullopt);
    Pill(Art art, QColor tint, std::optional<QString> title = std::nullopt,
         std::optional<QString> detail = std::nullopt);

    Art art;
    QColor tint;
    std::optional<QString> title;
    std::optional<QString> detail;
    double started;  // Unix seconds

    bool isBuddy() const { return art.kind == Art::Kind::buddy || art.kind == Art::Kind::say; }
    bool isSay() const { return art.kind == Art::Kind::say; }

    // Copies compare equal; pills made separately never do, even within one clock tick.
    bool operator==(const Pill& o) const;

private:
    quint64 serial_;
};

size_t qHash(const PillArt& a, size_t seed = 0);
size_t qHash(const Pill& p, size_t seed = 0);

}  // namespace sv
